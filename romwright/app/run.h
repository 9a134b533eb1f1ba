// The run frame of the flash tool: parse, load the flash image, open the
// programmer, power the slot, run the work steps in their fixed order, power
// down, and end with an exit status.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cartlink/run_frame.h"
#include "cartlink/stdout_reporter.h"
#include "dumpcheck/check.h"
#include "dumpcheck/report.h"
#include "platform/backend.h"
#include "romwright/app/options.h"
#include "romwright/cart/cart_session.h"
#include "romwright/image/rom_image.h"

namespace romwright {

// Every requested step succeeded (help and -x included).
inline constexpr int kExitOk = 0;
// A work step failed: an ERROR line, an erase error, a failed program or
// verify, or a device I/O failure.
inline constexpr int kExitStepFailed = 1;
// The -wf file did not load or the programmer could not be opened.
inline constexpr int kExitNotStarted = 255;
// Plus the number of the stop signal (Ctrl-C, SIGTERM, SIGHUP) that ended the
// run, as the shared run frame gives it.
inline constexpr int kExitSignalBase = cartlink::kExitSignalBase;

// Later work of a run that a step can drop (the erase-all path drops all of
// it, a failed settings update the two writes).
enum class LaterWork : std::uint8_t { RomRead, FlashWrite, SramRead, SramWrite };

// What the work steps share during one run.
struct RunContext {
  const RunOptions options;  // as parsed; no step changes it
  // The save RAM size for the settings record: the manual options', or the
  // -wf image's header's when detection is on. The map mode lives in the
  // session alone (see powerUpMapMode).
  int sramKb = 0;
  // The map mode is still to be found on the cartridge: no manual option, no
  // -wf image and no settings record has decided it yet.
  bool autoDetect = true;
  std::bitset<4> dropped;  // LaterWork a step has dropped, by value
  // Loaded before the programmer is opened; released by the frame at the end.
  std::optional<RomImage> flashImage;
  CartSession* session = nullptr;  // set once the programmer is open
  // With --only-changed: why the flash write takes the whole image after
  // all (the one-line note it prints first); null while it need not.
  const char* fullWriteNote = nullptr;

  // The dump check (--dat, --report, --reread): the DATs read before the
  // open, the re-reads asked for (-1 none), and what the steps learned.
  dumpcheck::DatSet dats;
  int rereads = -1;
  std::vector<dumpcheck::CheckedFile> checked;
  std::optional<dumpcheck::CartHeader> header;
  // Where the steps' texts and progress go, before the open and after: the
  // link carries the same reporter. It outlives the run.
  const cartlink::Reporter* reporter = &cartlink::silentReporter();
};

// A context for the parsed options: map mode, size and detection as the
// command line left them; its texts go to reporter.
RunContext startRun(const RunOptions& options, const cartlink::Reporter& reporter = cartlink::silentReporter());

// The file of a piece of later work, or null when it was not asked for or a
// step has dropped it.
const std::string* workPath(const RunContext& run, LaterWork work);
void dropWork(RunContext& run, LaterWork work);

// The map mode the session starts with at power-up: the -wf image's header's
// when it decided the mode (detection was on when the image loaded),
// otherwise the manual options' (LoROM without any). Later a settings record
// or detection may change the session's.
MapMode powerUpMapMode(const RunContext& run);

// The work steps, in the order the frame runs them. Each reports its own lines
// and returns false when it failed; a step whose option was not given does
// nothing and returns true.
bool loadFlashImage(RunContext& run);  // before the open; false ends the run with 255
bool settingsSteps(RunContext& run);
bool romReadStep(RunContext& run);
bool flashWriteStep(RunContext& run);
bool saveRamSteps(RunContext& run);

// Map mode detection on the cartridge, at most once per run: runs only while
// autoDetect is still set, and clears it.
void detectOnDemand(RunContext& run);

void printBanner(const cartlink::Reporter& reporter);

// Before the open: the --reread number and the DAT files. False, with an
// ERROR line, ends the run with 255 before the cartridge is touched.
bool prepareDumpCheck(RunContext& run);
// The digests, DAT match and --dat-name copy of a file a step wrote, kept
// for the lines and the report at the end of the run. False when the
// --dat-name copy could not be written.
bool checkWrittenFile(RunContext& run, dumpcheck::FileRole role, const std::string& path,
                      const std::vector<std::uint8_t>& bytes, const std::string& verify,
                      const std::optional<dumpcheck::VoteOutcome>& votes);
// After the work steps: the lines of the checked files and the report.
// False when the report could not be written.
bool finishDumpCheck(RunContext& run, const std::vector<std::string>& args, bool succeeded);

// The steps a run calls, in a table so the frame can be exercised on its own:
// a test puts in closures that keep what they saw in its own fixture.
using WorkStep = std::function<bool(RunContext&)>;
struct WorkSteps {
  WorkStep loadFlashImage;
  WorkStep settings;
  WorkStep romRead;
  WorkStep flashWrite;
  WorkStep saveRam;
};
WorkSteps defaultWorkSteps();

// The whole run. The backend is chosen only when the programmer is about to
// be opened, so help and a failed load never touch a driver.
int runRomwright(const std::vector<std::string>& args,
                 const std::function<platform::Backend()>& chooseBackend,
                 const WorkSteps& steps = defaultWorkSteps(),
                 const cartlink::Reporter& out = cartlink::stdoutReporter());

}  // namespace romwright
