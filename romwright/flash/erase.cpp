#include "romwright/flash/erase.h"

#include <cstdio>

#include "cartlink/cartlink.h"
#include "romwright/flash/chip_commands.h"

namespace romwright {

using namespace flash_detail;

namespace {

// The chips report a running erase with toggling status bits and read
// 0xFF at the erase address once it is done.
constexpr std::uint8_t kErasedValue = 0xFF;
// Between polls the link stays quiet while the chip works.
constexpr std::uint32_t kPollPauseMs = 50;
constexpr std::uint64_t kMarkMs = 1000;
// Time limits in one-second marks, far above the typical 0.4 s per sector and
// 28 s per chip of the S29JL032H datasheet (erase and programming performance).
constexpr std::uint32_t kSectorLimitMarks = 15;
constexpr std::uint32_t kChipLimitMarks = 120;
// A clock that stands still would keep a wait polling forever. With every
// poll preceded by a pause, a clock that moves reaches the time limit within
// limit x (1000 / pause + 1) polls, so this budget never ends a wait early.
constexpr std::uint32_t kPollsPerMark = kMarkMs / kPollPauseMs + 1;

struct EraseTarget {
  cartlink::BusAddress address;  // where the erase is sent and polled
  std::uint8_t command;
  std::uint32_t limitMarks;
};

EraseTarget sectorTarget(std::uint32_t offset) {
  return {
      .address = flashBusAddress(offset), .command = kSectorErase, .limitMarks = kSectorLimitMarks};
}

EraseTarget chipTarget() {
  return {.address = kUnlockAddress1, .command = kChipErase, .limitMarks = kChipLimitMarks};
}

void printMark() {
  std::printf(".");
  std::fflush(stdout);
}

// True when the erase address reads erased before the time limit. Prints a
// dot per whole second of waiting and a closing one on success.
bool waitForErase(cartlink::DeviceLink& link, const EraseTarget& target) {
  cartlink::ByteStream poll;
  cartlink::appendControl(poll, kControlRomSelect);
  cartlink::appendReadByte(poll, target.address);
  cartlink::appendControl(poll, kControlReleased);

  std::uint32_t marks = 0;
  // Advanced by whole seconds, so the dots count the wait's seconds even
  // when a poll takes long.
  std::uint64_t mark = cartlink::ticksMs(link);
  const std::uint32_t pollBudget = target.limitMarks * kPollsPerMark;
  for (std::uint32_t polls = 0; polls < pollBudget; ++polls) {
    cartlink::pauseMs(link, kPollPauseMs);
    if (cartlink::ticksMs(link) - mark >= kMarkMs) {
      ++marks;
      printMark();
      mark += kMarkMs;
    }
    cartlink::send(link, poll);
    std::uint8_t value = 0;
    cartlink::receive(link, &value, 1);
    if (link.ioFailed) return false;
    if (value == kErasedValue) {
      printMark();
      return true;
    }
    if (marks >= target.limitMarks) return false;
  }
  return false;
}

bool erase(CartSession& session, const EraseTarget& target) {
  cartlink::DeviceLink& link = *session.link;
  if (link.ioFailed) return false;
  cartlink::ByteStream out;
  appendUnlock(out);
  appendChipWrite(out, kUnlockAddress1, kEraseSetup);
  appendUnlock(out);
  appendChipWrite(out, target.address, target.command);
  cartlink::appendControl(out, kControlReleased);
  cartlink::send(link, out);
  if (link.ioFailed) return false;
  return waitForErase(link, target);
}

}  // namespace

ErasePlan planErase(const FlashChipInfo& chip, std::uint32_t imageSize, MapMode mapMode) {
  ErasePlan plan;
  if (mapMode == MapMode::HiRom || imageSize > kLargestSectorErasedImage || imageSize == 0) {
    plan.wholeChip = true;
    return plan;
  }
  std::uint32_t offset = 0;
  if (chip.bottomBoot != 0) {
    for (int i = 0; i < kBootSectorCount; ++i) {
      plan.sectorOffsets.push_back(offset);
      offset += kBootSectorSize;
    }
  }
  for (int i = 0; i < kMaxMainSectors; ++i) {
    plan.sectorOffsets.push_back(offset);
    offset += kMainSectorSize;
    if (offset > imageSize) break;
  }
  return plan;
}

bool eraseSector(CartSession& session, std::uint32_t offset) {
  return erase(session, sectorTarget(offset));
}

bool eraseChip(CartSession& session) { return erase(session, chipTarget()); }

bool eraseFlash(CartSession& session, std::uint32_t imageSize) {
  cartlink::DeviceLink& link = *session.link;
  if (link.ioFailed) return false;
  const bool knownChip = session.chipIndex >= 0 && session.chipIndex < kFlashChipCount;
  // Without a chip row the sector layout is unknown; the whole-chip erase
  // needs none.
  const ErasePlan plan = knownChip ? planErase(flashChipTable[session.chipIndex], imageSize, session.mapMode)
                                   : ErasePlan{.wholeChip = true, .sectorOffsets = {}};
  return eraseByPlan(session, plan);
}

bool eraseByPlan(CartSession& session, const ErasePlan& plan) {
  cartlink::DeviceLink& link = *session.link;
  if (link.ioFailed) return false;
  std::printf("Flash Erase...\n");
  std::fflush(stdout);
  const std::uint64_t start = cartlink::ticksMs(link);
  bool erased = true;
  if (plan.wholeChip) {
    erased = eraseChip(session);
  } else {
    for (std::uint32_t offset : plan.sectorOffsets) {
      erased = eraseSector(session, offset);
      if (!erased) break;
    }
  }
  if (link.ioFailed) return false;
  if (!erased) {
    std::printf("\nError!\n");
    return false;
  }
  std::printf("\nDone! %d Seconds\n\n", static_cast<int>((cartlink::ticksMs(link) - start) / 1000));
  return true;
}

}  // namespace romwright
