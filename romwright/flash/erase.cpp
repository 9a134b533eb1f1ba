#include "romwright/flash/erase.h"

#include <cstdio>

#include "cartlink/cartlink.h"
#include "romwright/cart/rom_window.h"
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

// The chip reports no progress of its own while it erases, so the progress
// of a long erase is estimated from the chip's typical erase times (its row
// of the chip table). Without a chip row, the S29JL032H's stand in.
constexpr std::uint64_t kFallbackSectorEraseMs = chip_datasheets::kS29JL032H.sectorEraseMs;
constexpr std::uint64_t kFallbackChipEraseMs = chip_datasheets::kS29JL032H.chipEraseMs;

struct EraseTarget {
  cartlink::BusAddress address;  // where the erase is sent and polled
  std::uint8_t command;
  std::uint32_t limitMarks;
  std::uint64_t typicalMs;
};

// The sector's own bus address, in the ROM window the cartridge shows now:
// the chip decodes the sector from the high address lines, which the map
// mode wires differently.
EraseTarget sectorTarget(MapMode mode, const FlashSector& sector, std::uint32_t offset) {
  return {.address = romBusAddress(mode, offset),
          .command = kSectorErase,
          .limitMarks = kSectorLimitMarks,
          .typicalMs = sector.eraseMs != 0 ? sector.eraseMs : kFallbackSectorEraseMs};
}

const FlashChipInfo* sessionChip(const CartSession& session) {
  if (session.chipIndex < 0 || session.chipIndex >= kFlashChipCount) return nullptr;
  return &flashChipTable[session.chipIndex];
}

EraseTarget chipTarget(const CartSession& session) {
  const FlashChipInfo* chip = sessionChip(session);
  return {.address = kUnlockAddress1,
          .command = kChipErase,
          .limitMarks = kChipLimitMarks,
          .typicalMs = chip != nullptr && chip->chipEraseMs != 0 ? chip->chipEraseMs : kFallbackChipEraseMs};
}

// One erase's part of its phase: the bytes the phase had erased before it,
// and its own.
struct EraseShare {
  cartlink::PhaseReport* phase;
  std::uint64_t before;
  std::uint64_t size;
};

// Short of its end until the chip says it is done.
std::uint64_t estimatedDone(const EraseShare& share, std::uint64_t elapsedMs, std::uint64_t typicalMs) {
  const std::uint64_t guess = share.size * elapsedMs / typicalMs;
  return share.before + (guess < share.size ? guess : share.size - 1);
}

// True when the erase address reads erased before the time limit. Marks
// every whole second of waiting and the end of the erase.
bool waitForErase(cartlink::DeviceLink& link, const EraseTarget& target, const EraseShare& share) {
  cartlink::ByteStream poll;
  cartlink::appendControl(poll, cartlink::kControlRomSelect);
  cartlink::appendReadByte(poll, target.address);
  cartlink::appendControl(poll, cartlink::kControlRest);

  std::uint32_t marks = 0;
  // Advanced by whole seconds, so the dots count the wait's seconds even
  // when a poll takes long.
  const std::uint64_t start = cartlink::ticksMs(link);
  std::uint64_t mark = start;
  const std::uint32_t pollBudget = target.limitMarks * kPollsPerMark;
  for (std::uint32_t polls = 0; polls < pollBudget; ++polls) {
    cartlink::pauseMs(link, kPollPauseMs);
    if (cartlink::ticksMs(link) - mark >= kMarkMs) {
      ++marks;
      mark += kMarkMs;
      cartlink::markPhase(*share.phase, estimatedDone(share, mark - start, target.typicalMs));
    }
    cartlink::send(link, poll);
    std::uint8_t value = 0;
    cartlink::receive(link, &value, 1);
    if (link.ioFailed) return false;
    if (value == kErasedValue) {
      cartlink::markPhase(*share.phase, share.before + share.size);
      return true;
    }
    if (marks >= target.limitMarks) return false;
  }
  return false;
}

bool erase(CartSession& session, const EraseTarget& target, const EraseShare& share) {
  cartlink::DeviceLink& link = *session.link;
  if (link.ioFailed) return false;
  cartlink::ByteStream out;
  appendUnlock(out);
  appendChipWrite(out, kUnlockAddress1, kEraseSetup);
  appendUnlock(out);
  appendChipWrite(out, target.address, target.command);
  cartlink::appendControl(out, cartlink::kControlRest);
  cartlink::send(link, out);
  if (link.ioFailed) return false;
  return waitForErase(link, target, share);
}

// An erase that is a phase of its own.
bool eraseAlone(CartSession& session, const EraseTarget& target, std::uint64_t size) {
  cartlink::PhaseReport phase = cartlink::beginPhase(*session.link, cartlink::Phase::Erase, size);
  const bool erased = erase(session, target, EraseShare{.phase = &phase, .before = 0, .size = size});
  if (!session.link->ioFailed) cartlink::endPhase(phase);
  return erased;
}

// The sector at offset: the chip's, or 64 KB for no known chip.
FlashSector sectorOf(const CartSession& session, std::uint32_t offset) {
  const FlashChipInfo* chip = sessionChip(session);
  if (chip == nullptr) return {.start = offset / kMainSectorSize * kMainSectorSize, .size = kMainSectorSize};
  return flashSectorAt(*chip, offset);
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
  const FlashSector sector = sectorOf(session, offset);
  return eraseAlone(session, sectorTarget(session.mapMode, sector, offset), sector.size);
}

bool eraseChip(CartSession& session) { return eraseAlone(session, chipTarget(session), kFlashChipSize); }

bool eraseFlash(CartSession& session, std::uint32_t imageSize) {
  cartlink::DeviceLink& link = *session.link;
  if (link.ioFailed) return false;
  const FlashChipInfo* chip = sessionChip(session);
  // Without a chip row the sector layout is unknown; the whole-chip erase
  // needs none.
  const ErasePlan plan = chip != nullptr ? planErase(*chip, imageSize, session.mapMode)
                                         : ErasePlan{.wholeChip = true, .sectorOffsets = {}};
  return eraseByPlan(session, plan);
}

bool eraseByPlan(CartSession& session, const ErasePlan& plan) {
  cartlink::DeviceLink& link = *session.link;
  if (link.ioFailed) return false;
  cartlink::reportNow(link, "Flash Erase...\n");
  const std::uint64_t start = cartlink::ticksMs(link);
  std::uint64_t total = 0;
  if (plan.wholeChip) {
    total = kFlashChipSize;
  } else {
    for (std::uint32_t offset : plan.sectorOffsets) total += sectorOf(session, offset).size;
  }
  cartlink::PhaseReport phase = cartlink::beginPhase(link, cartlink::Phase::Erase, total);
  bool erased = true;
  if (plan.wholeChip) {
    erased = erase(session, chipTarget(session), EraseShare{.phase = &phase, .before = 0, .size = total});
  } else {
    std::uint64_t before = 0;
    for (std::uint32_t offset : plan.sectorOffsets) {
      const FlashSector sector = sectorOf(session, offset);
      erased = erase(session, sectorTarget(session.mapMode, sector, offset),
                     EraseShare{.phase = &phase, .before = before, .size = sector.size});
      if (!erased) break;
      before += sector.size;
    }
  }
  if (link.ioFailed) return false;
  cartlink::endPhase(phase);
  if (!erased) {
    cartlink::report(link, "\nError!\n");
    return false;
  }
  cartlink::report(link, "\nDone! %d Seconds\n\n", static_cast<int>((cartlink::ticksMs(link) - start) / 1000));
  return true;
}

}  // namespace romwright
