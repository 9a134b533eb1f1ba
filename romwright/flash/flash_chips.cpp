#include "romwright/flash/flash_chips.h"

#include <cstdio>

#include "cartlink/cartlink.h"
#include "romwright/flash/chip_commands.h"

namespace romwright {

using namespace flash_detail;

namespace {

// The device repeats these cycles before every byte of a flash block.
constexpr cartlink::WriteCycle kProgramSequence[3] = {
    {.address = kUnlockAddress1, .data = kUnlockData1},
    {.address = kUnlockAddress2, .data = kUnlockData2},
    {.address = kUnlockAddress1, .data = kProgram},
};

}  // namespace

int findFlashChip(std::uint8_t manufacturerId, std::uint8_t deviceId) {
  for (int row = 0; row < kFlashChipCount; ++row) {
    const FlashChipInfo& chip = flashChipTable[row];
    if (chip.manufacturerId == manufacturerId && chip.deviceId == deviceId) return row;
  }
  return -1;
}

FlashSector flashSectorAt(const FlashChipInfo& chip, std::uint32_t offset) {
  offset %= chip.size;
  std::uint32_t runStart = 0;
  for (const FlashSectorRun& run : chip.sectors) {
    const std::uint32_t runEnd = runStart + run.size * run.count;
    if (offset < runEnd) {
      return {.start = runStart + (offset - runStart) / run.size * run.size, .size = run.size, .eraseMs = run.eraseMs};
    }
    runStart = runEnd;
  }
  // Past the last run: only a layout short of the chip's size gets here,
  // which the table's own test refuses.
  return {.start = offset, .size = chip.size - offset, .eraseMs = 0};
}

std::vector<FlashSector> flashSectors(const FlashChipInfo& chip) {
  std::vector<FlashSector> sectors;
  std::uint32_t offset = 0;
  for (const FlashSectorRun& run : chip.sectors) {
    for (std::uint32_t i = 0; i < run.count; ++i) {
      sectors.push_back({.start = offset, .size = run.size, .eraseMs = run.eraseMs});
      offset += run.size;
    }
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

  session.chipIndex = findFlashChip(ids[0], ids[1]);
  if (session.chipIndex < 0) {
    cartlink::report(link, "ERROR: No flash chip detected\n");
    return false;
  }
  cartlink::reportNow(link, "Found %s\n\n", flashChipTable[session.chipIndex].name);
  cartlink::setProgramSequence(link, kProgramSequence);
  // Without its program sequence the board cannot write the chip, so a link
  // that fails here leaves no chip identified, like a failure before the ids.
  if (link.ioFailed) session.chipIndex = -1;
  return !link.ioFailed;
}

}  // namespace romwright
