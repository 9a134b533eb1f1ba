// The virtual cartridge: everything that lives in a virtual cartridge file.
// The board's and the chips' run-time state (parser position, chip command
// state, pending erase) is not part of it: a real cartridge loses that when
// the slot is switched off.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "snes/map_mode.h"

namespace vprog {

enum class CartKind : std::uint8_t { Flash = 1, Game = 2 };

// How a game cartridge's board decodes the bus. A flash cartridge takes
// LoRom or HiRom from its settings record. The board model here is the
// simulator's own; only the names of the map modes are shared.
using MapMode = snes::MapMode;

enum class EraseFault : std::uint8_t {
  None = 0,
  Never = 1,  // the erase never completes: the chip keeps toggling
  Late = 2,   // the erase takes eraseLateMs longer than its typical time
};

// Faults injected at the board, configurable per cartridge file and counted
// when they fire.
struct Faults {
  std::int32_t failingBlock = -1;           // flash offset / 1024 whose programming fails; -1 none
  std::uint8_t failingBlockStatus = 'X';    // the status byte answered for it
  EraseFault erase = EraseFault::None;
  std::uint32_t eraseLateMs = 0;
  bool noEeprom = false;                    // the EEPROM does not answer (DO stays low)
  bool eepromStaysBusy = false;             // a write cycle never ends
  bool dirtyContact = false;                // from the second read of a block on, some bytes differ
  std::uint64_t unplugAfterBytes = 0;       // the device is gone after this many bytes; 0 never
  // A stop request from outside (Ctrl-C, kill, a closed terminal) at a chosen
  // point of a run: the program gets signalNumber (SIGINT, SIGTERM or SIGHUP)
  // once this many bytes have crossed the link; 0 never.
  std::uint64_t signalAfterBytes = 0;
  std::uint8_t signalNumber = 0;
  // The board stops answering after this many bytes but stays connected; 0 never.
  std::uint64_t stallAfterBytes = 0;
  // Flaky contacts: each block read has flakyPerMillion in a million chances
  // of one changed bit, at a place drawn from a sequence that starts anew
  // from flakySeed whenever the device is opened, so runs repeat exactly.
  std::uint32_t flakyPerMillion = 0;  // 0 never
  std::uint32_t flakySeed = 0;
  std::uint32_t fired = 0;                  // how many times any fault took effect
};

// A flash chip, by its autoselect codes: the cartridge names its chip so,
// and the board finds the chip's model by them.
struct FlashChipId {
  std::uint8_t manufacturer = 0x1F;  // a fresh cartridge's chip: the Atmel AT49BV322D
  std::uint8_t device = 0xC8;
};

struct VirtualCart {
  CartKind kind = CartKind::Flash;

  // Flash cartridge.
  FlashChipId chip;
  std::vector<std::uint8_t> flash;     // 4 MB of flash cells
  bool hasEeprom = true;               // the 93C46 settings EEPROM is fitted
  std::vector<std::uint8_t> eeprom;    // 128 bytes

  // Game cartridge.
  MapMode mapMode = MapMode::LoRom;
  std::vector<std::uint8_t> rom;       // up to 8 MB
  std::vector<std::uint8_t> superFxRam;  // empty when the board has no Super FX RAM

  // Both kinds: battery-backed save RAM (0, 2, 8 or 32 KB on a flash cartridge).
  std::vector<std::uint8_t> sram;

  Faults faults;
  // Protocol violations the board saw, oldest first, kept across runs so
  // that the tool can list them.
  std::vector<std::string> violations;
};

}  // namespace vprog
