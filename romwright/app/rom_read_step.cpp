#include <cstdio>
#include <vector>

#include "dumpcheck/cart_header.h"
#include "files/output_file.h"
#include "platform/stop_signal.h"
#include "romwright/app/run.h"
#include "romwright/cart/detect.h"
#include "romwright/cart/dump.h"
#include "romwright/cart/reread.h"
#include "romwright/cart/verify.h"
#include "snes/cart_layout.h"
#include "snes/header.h"

namespace romwright {
namespace {

// The dump's own header, where it has one in the place of the map mode it
// was read with.
std::optional<dumpcheck::CartHeader> dumpHeader(const std::vector<std::uint8_t>& bytes, MapMode mode) {
  const std::uint32_t at = snes::layoutOf(mode).headerArea;
  if (bytes.size() < at + snes::kHeaderAreaSize) return std::nullopt;
  return dumpcheck::readCartHeader(bytes.data() + at);
}

// The size finding takes a chunk of only 0x00 and 0xFF bytes at a check
// point for a mirror, so a ROM with an empty chunk there is cut short. A
// header that is the cartridge's own (checksum and complement agree) and
// names a larger ROM says so.
void warnOfShortDump(const std::optional<dumpcheck::CartHeader>& header, int kb, const char* path) {
  if (!header || !dumpcheck::headerConsistent(*header)) return;
  const std::uint64_t headerKb = dumpcheck::headerRomBytes(*header) / 1024;
  const int readable = headerKb > kMaxReadBackKb ? kMaxReadBackKb : static_cast<int>(headerKb);
  if (readable <= kb) return;
  std::fprintf(stderr,
               "romwright: %s holds %d kB, but the cartridge's header names a %llu kB ROM; "
               "-k %d reads it all\n",
               path, kb, static_cast<unsigned long long>(headerKb), readable);
}

}  // namespace

void detectOnDemand(RunContext& run) {
  if (!run.autoDetect) return;
  run.autoDetect = false;
  if (!detectMapMode(*run.session)) return;  // the link failed; the frame reports it
  cartlink::report(*run.reporter, "Autodetected %s\n\n", mapModeWord(run.session->mapMode));
}

bool romReadStep(RunContext& run) {
  const std::string* readPath = workPath(run, LaterWork::RomRead);
  if (readPath == nullptr) return true;
  CartSession& session = *run.session;
  const char* path = readPath->c_str();
  const bool voting = run.rereads >= 0;
  const bool keepBytes = voting || dumpcheck::wantsHashes(run.options.check);
  // The new dump stays under its temporary name until the verify has read it
  // back from there and compared it with the cartridge. It is made before
  // anything is read, so that a name that cannot be created costs no read.
  files::OutputFile dump;
  if (!openDumpFile(session, dump, path)) {
    cartlink::report(*run.reporter, "\n");
    return false;
  }
  detectOnDemand(run);
  if (session.link->ioFailed) return false;

  std::vector<std::uint8_t> bytes;
  int kb = dumpRom(session, path, run.options.readBackKb, &dump, keepBytes ? &bytes : nullptr);
  cartlink::report(*run.reporter, "\n");
  if (kb < 0) return false;

  // The cartridge is read a second time and compared with the file, which
  // catches reads that do not repeat. A dump written to a device or a FIFO
  // cannot be read back from it.
  bool verified = false;
  std::string verifyText = "failed";
  std::optional<dumpcheck::VoteOutcome> votes;
  RomImage image;
  if (voting) {
    // The second read votes block by block, and the file gets the voted
    // image, written anew when a vote changed a block.
    std::vector<std::uint8_t> first = bytes;
    votes = verifyRomByVotes(session, bytes, run.rereads);
    verified = dumpcheck::settled(*votes);
    if (verified && bytes != first && !dump.direct) {
      files::abandonOutputFile(dump);
      if (!files::writeWholeFile(path, bytes, files::Devices::Write, files::WhenStopped::Abandon).ok()) {
        // A stopped run replaces and creates nothing; "Interrupted" says why.
        if (platform::stopSignal() == 0) cartlink::report(*run.reporter, "ERROR: Could not write %s\n", path);
        verified = false;
      }
      run.header = dumpHeader(bytes, session.mapMode);
      if (run.options.readBackKb == 0) warnOfShortDump(run.header, kb, path);
      cartlink::report(*run.reporter, "\n");
      if (verified) verified = checkWrittenFile(run, dumpcheck::FileRole::Rom, *readPath, bytes, "good", votes);
      return verified;
    }
  } else if (dump.direct) {
    std::fprintf(stderr, "romwright: %s is not a regular file; the dump is not verified\n", path);
    verified = true;
  } else {
    // Read back through the folder the dump was made in: its temporary name
    // need not fit beside the folder's path.
    std::vector<std::uint8_t> written;
    const files::FileRead read = files::readBackOutputFile(dump, kMaxImageSize, written);
    if (read.result != files::ReadResult::Ok) {
      cartlink::report(*run.reporter, "ERROR: Could not open %s\n", path);
    } else if (loadRomBytes(written.data(), written.size(), false, image, *run.reporter)) {
      verified = verifyCartridge(image, session);
    }
  }
  if (verified) verifyText = dump.direct && !voting ? "not verified" : "good";
  const std::vector<std::uint8_t>& dumped = keepBytes ? bytes : image.data;
  run.header = dumpHeader(dumped, session.mapMode);
  if (run.options.readBackKb == 0) warnOfShortDump(run.header, kb, path);

  // A dump that did not verify (it differed, or the link failed on the way)
  // never costs the user an earlier file. Without one it stays, as the only
  // copy there is; the step's failure says it is not to be trusted. Reads
  // that voted and found no majority keep nothing, and a run that was
  // stopped keeps no new file at all.
  const bool unsettled = votes && !dumpcheck::settled(*votes);
  bool written = false;
  if (!unsettled && (verified || !dump.hadEarlier)) {
    if (!files::commitOutputFile(dump)) {
      // A stopped run replaces and creates nothing; "Interrupted" says why.
      if (!dump.stopped) cartlink::report(*run.reporter, "ERROR: Could not write %s\n", path);
      verified = false;
    } else {
      written = true;
    }
  } else {
    files::abandonOutputFile(dump);
  }
  cartlink::report(*run.reporter, "\n");
  if (written && keepBytes &&
      !checkWrittenFile(run, dumpcheck::FileRole::Rom, *readPath, bytes, verifyText, votes))
    verified = false;
  return verified;
}

}  // namespace romwright
