#include <cstdio>
#include <vector>

#include "files/output_file.h"
#include "romwright/app/run.h"
#include "romwright/cart/detect.h"
#include "romwright/cart/dump.h"
#include "romwright/cart/verify.h"

namespace romwright {

void detectOnDemand(RunContext& run) {
  if (!run.autoDetect) return;
  run.autoDetect = false;
  if (!detectMapMode(*run.session)) return;  // the link failed; the frame reports it
  settleMapMode(run, run.session->mapMode);
  std::printf("Autodetected %s\n\n", mapModeWord(run.session->mapMode));
}

bool romReadStep(RunContext& run) {
  const std::string* readPath = workPath(run, LaterWork::RomRead);
  if (readPath == nullptr) return true;
  CartSession& session = *run.session;
  const char* path = readPath->c_str();
  // The new dump stays under its temporary name until the verify has read it
  // back from there and compared it with the cartridge. It is made before
  // anything is read, so that a name that cannot be created costs no read.
  files::OutputFile dump;
  if (!openDumpFile(dump, path)) {
    std::printf("\n");
    return false;
  }
  detectOnDemand(run);
  if (session.link->ioFailed) return false;

  int kb = dumpRom(session, path, run.options.readBackKb, &dump);
  std::printf("\n");
  if (kb < 0) return false;

  // The cartridge is read a second time and compared with the file, which
  // catches reads that do not repeat. A dump written to a device or a FIFO
  // cannot be read back from it.
  bool verified = false;
  if (dump.direct) {
    std::fprintf(stderr, "romwright: %s is not a regular file; the dump is not verified\n", path);
    verified = true;
  } else {
    // Read back through the folder the dump was made in: its temporary name
    // need not fit beside the folder's path.
    std::vector<std::uint8_t> bytes;
    const files::FileRead read = files::readBackOutputFile(dump, kMaxImageSize, bytes);
    RomImage image;
    if (read.result != files::ReadResult::Ok) {
      std::printf("ERROR: Could not open %s\n", path);
    } else if (loadRomBytes(bytes.data(), bytes.size(), false, image)) {
      verified = verifyCartridge(image, session);
    }
  }
  // A dump that did not verify (it differed, or the link failed on the way)
  // never costs the user an earlier file. Without one it stays, as the only
  // copy there is; the step's failure says it is not to be trusted. A run
  // that was stopped keeps no new file at all.
  if (verified || !dump.hadEarlier) {
    if (!files::commitOutputFile(dump)) {
      // A stopped run replaces and creates nothing; "Interrupted" says why.
      if (!dump.stopped) std::printf("ERROR: Could not write %s\n", path);
      verified = false;
    }
  } else {
    files::abandonOutputFile(dump);
  }
  std::printf("\n");
  return verified;
}

}  // namespace romwright
