// Every time constant of the virtual programmer, in one place, each with its
// source. Virtual time runs in microseconds.
#pragma once

#include <cstdint>

namespace vprog::timing {

// ---- USB link (FTDI full-speed bridge) -------------------------------------
// The board talks to the host through an FTDI full-speed USB FIFO bridge.
// FT245R data sheet, features: "transfer data rate up to 1 Mbyte/second";
// the model charges every byte that crosses the link, in either direction,
// at that rate.
inline constexpr std::uint64_t kUsbBytesPerSecond = 1'000'000;
// AN232B-04 ("Data Throughput, Latency and Handshaking"): a bulk IN packet
// is 64 bytes, two of which carry the modem status, so 62 data bytes.
inline constexpr std::uint64_t kUsbPacketDataBytes = 62;
// AN232B-04: data that does not fill a packet is sent when the latency
// timer runs out, 16 ms by default, and the host may set it from 1 to 255 ms.
// The tail of a reply that leaves its last packet part-filled therefore
// reaches the host that much later, whatever the reply's length. Every open
// starts from the default; the board keeps what the host sets after it.
inline constexpr std::uint64_t kUsbLatencyTimerUs = 16'000;
inline constexpr std::uint64_t kUsbLatencyTimerMinMs = 1;

// ---- Flash chips --------------------------------------------------------------
// Each chip model (flash_chip.cpp) takes the typical figures of its own data
// sheet's erase and programming performance table, byte mode.
struct FlashChipTimes {
  std::uint64_t byteProgramUs;
  std::uint64_t sectorEraseUs;  // one figure for the 8 KB and the 64 KB sectors
  std::uint64_t chipEraseUs;
};
// Spansion S29JL032H data sheet, "Erase and Programming Performance": 5 us
// per byte, 0.4 s per sector (boot and main sectors alike), 28 s for the
// whole chip (its 71 sectors).
inline constexpr FlashChipTimes kS29JL032H = {
    .byteProgramUs = 5, .sectorEraseUs = 400'000, .chipEraseUs = 28'000'000};
// Atmel AT49BV32xD family (the AT49BV320D/DT data sheet's features, the die
// generation of the AT49BV322D/DT): 10 us per byte or word, 100 ms per 64 KB
// sector. No figure was found for the 8 KB sectors or for the whole chip:
// the boot sectors take the one sector erase time given, and the whole chip
// its 71 sectors one after the other, as the S29JL032H's figures add up.
inline constexpr FlashChipTimes kAT49BV322D = {
    .byteProgramUs = 10, .sectorEraseUs = 100'000, .chipEraseUs = 71 * 100'000};
// Winbond W19B320AB: no figures of its data sheet's erase and programming
// performance were found; it is an AMD-compatible part of the same 71-sector
// layout, and the S29JL032H's figures stand in for them.
inline constexpr FlashChipTimes kW19B320AB = kS29JL032H;
// AMD Am29LV320D: its data sheet's figures were not looked up; this model
// stands for a chip the flash tool does not know, and only its ids matter to
// that. The S29JL032H's figures stand in.
inline constexpr FlashChipTimes kAm29LV320D = kS29JL032H;

// ---- Serial EEPROM ----------------------------------------------------------
// Serial EEPROM: the Microchip 93LC46A (128 x 8) AC characteristics, the
// 93-series part whose self-timed cycle starts when chip select falls. Only
// maximum times are given there; the model takes them.
inline constexpr std::uint64_t kEepromWriteCycleUs = 6'000;   // TWC, ERASE and WRITE
inline constexpr std::uint64_t kEepromEraseAllUs = 6'000;     // TEC, ERAL
inline constexpr std::uint64_t kEepromWriteAllUs = 15'000;    // TWL, WRAL

}  // namespace vprog::timing
