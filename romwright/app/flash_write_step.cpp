#include <cstdio>
#include <utility>

#include "romwright/app/run.h"
#include "romwright/cart/save_ram.h"
#include "romwright/cart/verify.h"
#include "romwright/flash/erase.h"
#include "romwright/flash/flash_chips.h"
#include "romwright/flash/program.h"

namespace romwright {

bool loadFlashImage(RunContext& run) {
  const std::string* path = workPath(run, LaterWork::FlashWrite);
  if (path == nullptr) return true;
  RomImage image;
  if (!loadRomFile(path->c_str(), run.options.mirror, image)) return false;
  // Nothing to program: the erase would wipe the chip for an image of
  // blank bytes and report it good.
  if (image.dataSize == 0) {
    std::printf("ERROR: %s is empty\n", path->c_str());
    return false;
  }
  if (run.autoDetect) {
    // The image's own header decides the run's map mode and save RAM size.
    settleMapMode(run, image.mapMode);
    run.sramKb = image.sramKb;
    std::printf("Autodetected %s, SaveRAM %d kB\n\n", mapModeWord(run.mapMode), run.sramKb);
  }
  run.flashImage = std::move(image);
  return true;
}

bool flashWriteStep(RunContext& run) {
  if (workPath(run, LaterWork::FlashWrite) == nullptr || !run.flashImage) return true;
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
  std::printf("\n");
  return succeeded;
}

}  // namespace romwright
