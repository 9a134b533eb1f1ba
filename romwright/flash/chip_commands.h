// The command cycles the supported flash chips take, and how the host puts
// them on the cartridge bus. Shared by the identification and the erase.
//
// Every chip of the table uses the AMD-compatible command set of their datasheets
// (S29JL032H, AT49BV322D/DT, W19B320AB command definition tables) in byte
// mode: an unlock pair 0xAA at 0xAAA and 0x55 at 0x555, then the command
// byte. The cycles reach the chip through the LoROM view of the bus, where
// 00:8000-00:FFFF are flash offsets 0x0000-0x7FFF.
#pragma once

#include <cstdint>

#include "cartlink/protocol.h"

namespace romwright::flash_detail {

inline constexpr cartlink::BusAddress kUnlockAddress1 = 0x008AAA;  // flash offset 0xAAA
inline constexpr cartlink::BusAddress kUnlockAddress2 = 0x008555;  // flash offset 0x555
inline constexpr std::uint8_t kUnlockData1 = 0xAA;
inline constexpr std::uint8_t kUnlockData2 = 0x55;

inline constexpr std::uint8_t kAutoselect = 0x90;
inline constexpr std::uint8_t kReset = 0xF0;
inline constexpr std::uint8_t kEraseSetup = 0x80;
inline constexpr std::uint8_t kSectorErase = 0x30;
inline constexpr std::uint8_t kChipErase = 0x10;
inline constexpr std::uint8_t kProgram = 0xA0;

// Autoselect mode answers the manufacturer id at offset 0x000 and the device
// id at offset 0x002.
inline constexpr cartlink::BusAddress kManufacturerIdAddress = 0x008000;
inline constexpr cartlink::BusAddress kDeviceIdAddress = 0x008002;

// Every chip cycle gets its own ROM select pulse: released, then asserted
// for the cycle, and released again once the whole sequence is out.
inline void appendChipWrite(cartlink::ByteStream& out, cartlink::BusAddress address,
                            std::uint8_t data) {
  cartlink::appendControl(out, cartlink::kControlRest);
  cartlink::appendControl(out, cartlink::kControlRomSelect);
  cartlink::appendWriteByte(out, address, data);
}

inline void appendChipRead(cartlink::ByteStream& out, cartlink::BusAddress address) {
  cartlink::appendControl(out, cartlink::kControlRest);
  cartlink::appendControl(out, cartlink::kControlRomSelect);
  cartlink::appendReadByte(out, address);
}

inline void appendUnlock(cartlink::ByteStream& out) {
  appendChipWrite(out, kUnlockAddress1, kUnlockData1);
  appendChipWrite(out, kUnlockAddress2, kUnlockData2);
}

}  // namespace romwright::flash_detail
