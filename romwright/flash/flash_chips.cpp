#include "romwright/flash/flash_chips.h"

#include <cstdio>

#include "cartlink/cartlink.h"
#include "romwright/flash/chip_commands.h"

namespace romwright {

using namespace flash_detail;

// The ids are the autoselect codes of each chip's datasheet (byte mode).
const FlashChipInfo flashChipTable[kFlashChipCount] = {
    {.name = "Atmel AT49BV322D", .manufacturerId = 0x1F, .deviceId = 0xC8, .bottomBoot = 1},
    {.name = "Atmel AT49BV322DT", .manufacturerId = 0x1F, .deviceId = 0xC9, .bottomBoot = 0},
    {.name = "Spansion S29JL032H-21", .manufacturerId = 0x01, .deviceId = 0x55, .bottomBoot = 0},
    {.name = "Spansion S29JL032H-31", .manufacturerId = 0x01, .deviceId = 0x50, .bottomBoot = 0},
    {.name = "Spansion S29JL032H-41", .manufacturerId = 0x01, .deviceId = 0x5C, .bottomBoot = 0},
    {.name = "Spansion S29JL032H-22", .manufacturerId = 0x01, .deviceId = 0x56, .bottomBoot = 1},
    {.name = "Spansion S29JL032H-32", .manufacturerId = 0x01, .deviceId = 0x53, .bottomBoot = 1},
    {.name = "Spansion S29JL032H-42", .manufacturerId = 0x01, .deviceId = 0x5F, .bottomBoot = 1},
    {.name = "Winbond W19B320AB", .manufacturerId = 0xDA, .deviceId = 0x7E, .bottomBoot = 1},
};

namespace {

constexpr std::uint32_t kBootSize = 0x2000;
constexpr std::uint32_t kMainSize = 0x10000;
constexpr std::uint32_t kBootSectors = 8;
// The 64 KB at the boot end are the eight boot sectors.
constexpr std::uint32_t kBootArea = kBootSize * kBootSectors;
constexpr std::uint32_t kTopBootArea = kFlashChipSize - kBootArea;

// The device repeats these cycles before every byte of a flash block.
constexpr cartlink::WriteCycle kProgramSequence[3] = {
    {.address = kUnlockAddress1, .data = kUnlockData1},
    {.address = kUnlockAddress2, .data = kUnlockData2},
    {.address = kUnlockAddress1, .data = kProgram},
};

int findChip(std::uint8_t manufacturerId, std::uint8_t deviceId) {
  for (int row = 0; row < kFlashChipCount; ++row) {
    const FlashChipInfo& chip = flashChipTable[row];
    if (chip.manufacturerId == manufacturerId && chip.deviceId == deviceId) return row;
  }
  return -1;
}

}  // namespace

FlashSector flashSectorAt(const FlashChipInfo& chip, std::uint32_t offset) {
  offset %= kFlashChipSize;
  const bool inBootArea = chip.bottomBoot != 0 ? offset < kBootArea : offset >= kTopBootArea;
  const std::uint32_t size = inBootArea ? kBootSize : kMainSize;
  return {offset / size * size, size};
}

std::vector<FlashSector> flashSectors(const FlashChipInfo& chip) {
  std::vector<FlashSector> sectors;
  for (std::uint32_t offset = 0; offset < kFlashChipSize;) {
    sectors.push_back(flashSectorAt(chip, offset));
    offset += sectors.back().size;
  }
  return sectors;
}

bool identifyFlashChip(CartSession& session) {
  cartlink::DeviceLink& link = *session.link;
  session.chipIndex = -1;

  // The whole exchange is one write and one reply: a single round trip to
  // the device, and the chip is back to reading before the ids are looked at.
  cartlink::ByteStream out;
  appendUnlock(out);
  appendChipWrite(out, kUnlockAddress1, kAutoselect);
  appendChipRead(out, kManufacturerIdAddress);
  appendChipRead(out, kDeviceIdAddress);
  appendChipWrite(out, kManufacturerIdAddress, kReset);
  cartlink::appendControl(out, cartlink::kControlRest);
  cartlink::send(link, out);

  std::uint8_t ids[2] = {0, 0};
  cartlink::receive(link, ids, sizeof ids);
  if (link.ioFailed) return false;

  session.chipIndex = findChip(ids[0], ids[1]);
  if (session.chipIndex < 0) {
    std::printf("ERROR: No flash chip detected\n");
    return false;
  }
  std::printf("Found %s\n\n", flashChipTable[session.chipIndex].name);
  std::fflush(stdout);
  cartlink::setProgramSequence(link, kProgramSequence);
  // Without its program sequence the board cannot write the chip, so a link
  // that fails here leaves no chip identified, like a failure before the ids.
  if (link.ioFailed) session.chipIndex = -1;
  return !link.ioFailed;
}

}  // namespace romwright
