#include <cstdio>

#include "romwright/app/run.h"
#include "romwright/cart/save_ram.h"

namespace romwright {

bool saveRamSteps(RunContext& run) {
  CartSession& session = *run.session;
  bool succeeded = true;
  // The read comes first whatever the order on the command line, so that
  // "-ws save.srm -rs copy.srm" keeps the save RAM as it was in copy.srm.
  if (const std::string* readPath = workPath(run, LaterWork::SramRead)) {
    // A name that cannot be created is refused before anything is read.
    files::OutputFile file;
    SaveRamCheck check;
    check.rereads = run.rereads;
    check.keepBytes = dumpcheck::wantsHashes(run.options.check);
    if (openSaveFile(session, file, readPath->c_str())) {
      detectOnDemand(run);
      if (session.link->ioFailed) return false;
      succeeded = readSaveRam(session, readPath->c_str(), &check, &file);
    } else {
      succeeded = false;
    }
    cartlink::report(*run.reporter, "\n");
    if (session.link->ioFailed) return false;
    if (succeeded && check.keepBytes)
      succeeded = checkWrittenFile(run, dumpcheck::FileRole::Save, *readPath, check.bytes,
                                   check.votes ? "good" : "not verified", check.votes);
  }
  if (const std::string* writePath = workPath(run, LaterWork::SramWrite)) {
    detectOnDemand(run);
    if (session.link->ioFailed) return false;
    succeeded = writeSaveRam(writePath->c_str(), session) && succeeded;
    cartlink::report(*run.reporter, "\n");
  }
  return succeeded;
}

}  // namespace romwright
