// The settings record: the flash cartridge's own description of what it
// holds, the 128 bytes of its settings EEPROM, byte n at address n.
//
//   byte 0       flags: bit 4 set for HiROM; bits 7-5 the save RAM size
//                (0x20 2 kB, 0x60 8 kB, 0xE0 32 kB, 0x00 none); bits 3-0 zero
//   bytes 1-127  the programmed file's name, ended by 0x00, at most 126
//                characters; 0xFF after the terminator
//
// A record whose byte 1 is 0x00 or 0xFF holds no name and counts as absent:
// that is how a blank chip (all 0xFF) and a missing one (all 0x00) read.
//
// Nothing here touches the device, so the same decoding serves any reader
// of the 128 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "romwright/image/map_mode.h"

namespace romwright {

inline constexpr std::size_t kSettingsRecordSize = 128;
using SettingsBytes = std::array<std::uint8_t, kSettingsRecordSize>;

// Bytes 1 to 127, and the longest name that leaves room for its terminator.
inline constexpr std::size_t kSettingsNameField = kSettingsRecordSize - 1;
inline constexpr std::size_t kSettingsNameMax = kSettingsNameField - 1;

inline constexpr std::uint8_t kSettingsHiRomFlag = 0x10;
inline constexpr std::uint8_t kSettingsSaveRamMask = 0xE0;

// What a record says.
struct SettingsRecord {
  bool found = false;  // byte 1 is neither 0x00 nor 0xFF
  std::uint8_t flags = 0;
  MapMode mapMode = MapMode::LoRom;
  int sramKb = 0;        // 2, 8 or 32; 0 for no save RAM and every other code
  std::string fileName;  // bytes 1 up to the first 0x00, byte 127 taken as 0x00
};

SettingsRecord decodeSettingsRecord(const SettingsBytes& bytes);

// The map mode the cartridge takes from the record at power-up: HiROM when
// its flags byte says so, LoROM when it says otherwise or is erased.
MapMode cartridgeMapMode(const SettingsBytes& bytes);

// The record to write, and how many of its bytes to write: all 128 with a
// path, only the flags byte without one (the name on the cartridge stays).
struct BuiltSettingsRecord {
  SettingsBytes bytes{};
  unsigned count = 0;
};

// flags from the map mode and the save RAM size (any size but 2, 8 and 32 kB
// adds no save RAM code); the name from pathOrNull by recordNameFromPath;
// every other byte 0xFF.
BuiltSettingsRecord buildSettingsRecord(MapMode mapMode, int sramKb, const char* pathOrNull);

// The record of the erase-all path, all 128 bytes of it: LoROM, no save RAM
// and no name, so that it reads as absent afterwards.
BuiltSettingsRecord blankSettingsRecord();

// The name kept for a file path, with its terminator, into the record's
// bytes 1 to 127: from the last path separator (the last backslash, then the
// last slash after it), which is kept as the name's first character, up to
// the last dot after it; cut to 126 characters. Bytes are copied unchanged.
void recordNameFromPath(const char* path, std::span<std::uint8_t, kSettingsNameField> dest);

}  // namespace romwright
