#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "romwright/app/run.h"
#include "romwright/cart/dump.h"
#include "romwright/cart/rom_window.h"
#include "romwright/cart/save_ram.h"
#include "romwright/cart/verify.h"
#include "romwright/flash/changed_sectors.h"
#include "romwright/flash/erase.h"
#include "romwright/flash/flash_chips.h"
#include "romwright/flash/program.h"

namespace romwright {
namespace {

// The bytes the whole-image write programs, chunk by chunk from flash offset
// 0: the image, and past a short last chunk what the staging buffer still
// holds there, so that both ways leave the same bytes.
std::vector<std::uint8_t> wantedFlash(RomImage& image) {
  const std::uint32_t chunks = std::min(chunkCount(image), kRomWindowChunks);
  std::vector<std::uint8_t> staging(cartlink::kChunkSize, kBlankByte);
  std::vector<std::uint8_t> want;
  want.reserve(std::size_t{chunks} * cartlink::kChunkSize);
  startHandOut(image);
  for (std::uint32_t k = 0; k < chunks; ++k) {
    takeChunk(image, staging.data());
    want.insert(want.end(), staging.begin(), staging.end());
  }
  return want;
}

struct ChangeCounts {
  int skipped = 0;
  int programmed = 0;  // without an erase
  int erased = 0;      // erased, then programmed
};

// --only-changed: the flash is read back over what the image covers and
// compared per erase sector of the chip; only the sectors that differ are
// erased (where a bit must be set) and programmed, and only they are
// verified. Never a whole-chip erase.
bool writeOnlyChanged(RunContext& run) {
  CartSession& session = *run.session;
  RomImage& image = *run.flashImage;
  const cartlink::DeviceLink& link = *session.link;
  const std::uint64_t start = cartlink::ticksMs(*session.link);

  if (!identifyFlashChip(session)) {
    if (link.ioFailed) return false;
    cartlink::report(*run.reporter, "\n");
    return false;
  }
  const FlashChipInfo& chip = flashChipTable[session.chipIndex];
  const std::vector<std::uint8_t> want = wantedFlash(image);
  std::vector<std::uint8_t> have;
  cartlink::reportNow(*run.reporter, "Comparing...\n");
  if (!readRomChunks(session, static_cast<std::uint32_t>(want.size() / cartlink::kChunkSize), have)) return false;
  cartlink::report(*run.reporter, "\n");

  ChangeCounts counts;
  ErasePlan erase{.wholeChip = false, .sectorOffsets = {}};
  std::vector<std::uint32_t> blocks;
  std::vector<RomRange> touched;
  for (const SectorChange& change : changedSectors(flashSectors(chip), have, want)) {
    switch (change.action) {
      case SectorAction::Skip:
        ++counts.skipped;
        continue;
      case SectorAction::Program:
        ++counts.programmed;
        break;
      case SectorAction::Erase:
        ++counts.erased;
        erase.sectorOffsets.push_back(change.sector.start);
        break;
    }
    blocks.insert(blocks.end(), change.blocks.begin(), change.blocks.end());
    touched.push_back({change.sector.start, change.coveredEnd});
  }

  bool succeeded = true;
  if (!erase.sectorOffsets.empty() && !eraseByPlan(session, erase)) {
    if (link.ioFailed) return false;
    cartlink::report(*run.reporter, "\n");
    return false;
  }
  if (!touched.empty()) {
    const bool programmed = blocks.empty() || programBlocks(session, want.data(), blocks);
    if (link.ioFailed) return false;
    const bool verified = verifyRanges(session, want.data(), touched);
    if (link.ioFailed) return false;
    succeeded = programmed && verified;
  }
  // The save RAM belonged to the game before, as with the whole-image write.
  const bool cleared = clearSaveRam(session);
  if (link.ioFailed) return false;
  cartlink::report(*run.reporter, "Sectors: %d skipped, %d programmed, %d erased; %d Seconds\n",
                   counts.skipped, counts.programmed, counts.erased,
                   static_cast<int>((cartlink::ticksMs(*session.link) - start) / 1000));
  cartlink::report(*run.reporter, "\n");
  return succeeded && cleared;
}

}  // namespace

bool loadFlashImage(RunContext& run) {
  const std::string* path = workPath(run, LaterWork::FlashWrite);
  if (path == nullptr) return true;
  RomImage image;
  if (!loadRomFile(path->c_str(), run.options.mirror, image, *run.reporter)) return false;
  // Nothing to program: the erase would wipe the chip for an image of
  // blank bytes and report it good.
  if (image.dataSize == 0) {
    cartlink::report(*run.reporter, "ERROR: %s is empty\n", path->c_str());
    return false;
  }
  if (run.autoDetect) {
    // The image's own header decides the run's map mode (the session takes
    // it at power-up) and save RAM size.
    run.autoDetect = false;
    run.sramKb = image.sramKb;
    cartlink::report(*run.reporter, "Autodetected %s, SaveRAM %d kB\n\n", mapModeWord(image.mapMode), run.sramKb);
  }
  run.flashImage = std::move(image);
  return true;
}

bool flashWriteStep(RunContext& run) {
  if (workPath(run, LaterWork::FlashWrite) == nullptr || !run.flashImage) return true;
  if (run.options.onlyChanged) {
    if (run.fullWriteNote == nullptr) return writeOnlyChanged(run);
    cartlink::report(*run.reporter, "%s\n", run.fullWriteNote);
  }
  CartSession& session = *run.session;
  RomImage& image = *run.flashImage;
  const cartlink::DeviceLink& link = *session.link;

  bool succeeded = false;
  if (identifyFlashChip(session) && eraseFlash(session, image.size)) {
    // Programming and verify are both looked at only at the end: the verify
    // tells the user what the cartridge holds now, and the save RAM is
    // cleared in every case, since it belonged to whatever was there before.
    const bool programmed = programFlash(session, image);
    if (link.ioFailed) return false;
    const bool verified = verifyCartridge(image, session);
    if (link.ioFailed) return false;
    const bool cleared = clearSaveRam(session);
    succeeded = programmed && verified && cleared;
  }
  if (link.ioFailed) return false;
  cartlink::report(*run.reporter, "\n");
  return succeeded;
}

}  // namespace romwright
