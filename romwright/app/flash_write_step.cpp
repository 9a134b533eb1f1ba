#include <cstdio>
#include <utility>

#include "romwright/app/run.h"

namespace romwright {

bool loadFlashImage(RunContext& run) {
  const std::string* path = workPath(run, LaterWork::FlashWrite);
  if (path == nullptr) return true;
  RomImage image;
  if (!loadRomFile(path->c_str(), run.options.mirror, image)) return false;
  if (run.autoDetect) {
    // The image's own header decides the run's map mode and save RAM size.
    settleMapMode(run, image.mapMode);
    run.sramKb = image.sramKb;
    std::printf("Autodetected %s, SaveRAM %d kB\n\n", mapModeWord(run.mapMode), run.sramKb);
  }
  run.flashImage = std::move(image);
  return true;
}

// Identify, erase, program, verify and clear the save RAM: arrives with the
// flash chip work.
bool flashWriteStep(RunContext&) { return true; }

}  // namespace romwright
