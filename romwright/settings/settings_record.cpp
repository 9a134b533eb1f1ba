#include "romwright/settings/settings_record.h"

#include <algorithm>
#include <cstring>

namespace romwright {
namespace {

constexpr std::uint8_t kErasedByte = 0xFF;
constexpr std::size_t kFlagsByte = 0;
constexpr std::size_t kNameStart = 1;

struct SaveRamCode {
  int kb;
  std::uint8_t code;
};
// Only these three sizes have a code; any other bit pattern reads as none.
constexpr SaveRamCode kSaveRamCodes[] = {{2, 0x20}, {8, 0x60}, {32, 0xE0}};

std::uint8_t saveRamCode(int kb) {
  for (const SaveRamCode& c : kSaveRamCodes)
    if (c.kb == kb) return c.code;
  return 0x00;
}

int saveRamKb(std::uint8_t flags) {
  for (const SaveRamCode& c : kSaveRamCodes)
    if (c.code == (flags & kSettingsSaveRamMask)) return c.kb;
  return 0;
}

}  // namespace

MapMode cartridgeMapMode(const SettingsBytes& bytes) {
  const std::uint8_t flags = bytes[kFlagsByte];
  return flags != kErasedByte && (flags & kSettingsHiRomFlag) != 0 ? MapMode::HiRom : MapMode::LoRom;
}

SettingsRecord decodeSettingsRecord(const SettingsBytes& bytes) {
  SettingsRecord record;
  record.flags = bytes[kFlagsByte];
  record.mapMode = (record.flags & kSettingsHiRomFlag) != 0 ? MapMode::HiRom : MapMode::LoRom;
  record.sramKb = saveRamKb(record.flags);
  record.found = bytes[kNameStart] != 0x00 && bytes[kNameStart] != kErasedByte;
  // Byte 127 counts as the terminator, so a name never runs past the record.
  const auto first = bytes.begin() + kNameStart;
  const auto last = bytes.end() - 1;
  record.fileName.assign(first, std::find(first, last, std::uint8_t{0x00}));
  return record;
}

BuiltSettingsRecord buildSettingsRecord(MapMode mapMode, int sramKb, const char* pathOrNull) {
  BuiltSettingsRecord built;
  built.bytes.fill(kErasedByte);
  built.bytes[kFlagsByte] =
      static_cast<std::uint8_t>((mapMode == MapMode::HiRom ? kSettingsHiRomFlag : 0x00) | saveRamCode(sramKb));
  if (pathOrNull == nullptr) {
    built.count = 1;
    return built;
  }
  recordNameFromPath(pathOrNull,
                     std::span<std::uint8_t, kSettingsNameField>(built.bytes.data() + kNameStart,
                                                                 kSettingsNameField));
  built.count = static_cast<unsigned>(kSettingsRecordSize);
  return built;
}

BuiltSettingsRecord blankSettingsRecord() {
  BuiltSettingsRecord blank = buildSettingsRecord(MapMode::LoRom, 0, nullptr);
  blank.count = static_cast<unsigned>(kSettingsRecordSize);
  return blank;
}

void recordNameFromPath(const char* path, std::span<std::uint8_t, kSettingsNameField> dest) {
  const char* start = path;
  if (const char* backslash = std::strrchr(start, '\\')) start = backslash;
  if (const char* slash = std::strrchr(start, '/')) start = slash;
  // Searched from the name's start only: a dot in a folder name is no extension.
  const char* end = std::strrchr(start, '.');
  if (end == nullptr) end = start + std::strlen(start);
  const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(end - start), kSettingsNameMax);
  std::copy_n(reinterpret_cast<const std::uint8_t*>(start), length, dest.begin());
  dest[length] = 0x00;
}


}  // namespace romwright
