/*
 * Builds the flash tool's whole run around one shared RunContext. startRun fills that context from
 * the parsed options, and the steps use workPath and dropWork to find or cancel later work through
 * its dropped bitset. runRomwright parses the arguments, prints the banner and answers help. It
 * then loads the -wf image and prepares the dump check before any device is touched, and hands the
 * shared run frame a callback that sets up the CartSession and calls the work steps in a fixed
 * order. The context points at that session only while the callback runs.
 */
#include "romwright/app/run.h"


#include "cartlink/cartlink.h"
#include "cartlink/progress_line.h"
#include "cartlink/run_frame.h"
#include "platform/stop_signal.h"

namespace romwright {
namespace {

// Sent on every powered run, with or without settings work.
bool sendModeSwitch(RunContext& run) {
  // Sets the control and always reports success, so this step alone can never turn the exit status
  // into a failure.
  cartlink::setControl(*run.session->link, cartlink::kControlModeSwitch);
  return true;
}

// The flash tool's words and statuses for the shared run frame.
const cartlink::RunFrame kFlashToolFrame = {.program = "romwright",
                                            .notFoundLine = "ERROR: Could not open FTDI device\n",
                                            .ioFailedLine = "ERROR: Device I/O failed\n",
                                            .notFoundStatus = kExitNotStarted,
                                            .failedStatus = kExitStepFailed};

}  // namespace

// rereads starts at -1, meaning no voting re-reads, until prepareDumpCheck reads the number asked
// for.
RunContext startRun(const RunOptions& options, const cartlink::Reporter& reporter) {
  return RunContext{.options = options,
                    .sramKb = options.sramKb,
                    .autoDetect = options.autoDetect,
                    .dropped = {},
                    .flashImage = std::nullopt,
                    .session = nullptr,
                    .fullWriteNote = nullptr,
                    .dats = {},
                    .rereads = -1,
                    .checked = {},
                    .header = std::nullopt,
                    .reporter = &reporter};
}

const std::string* workPath(const RunContext& run, LaterWork work) {
  const std::optional<std::string>* asked = nullptr;
  switch (work) {
    case LaterWork::RomRead: asked = &run.options.romReadPath; break;
    case LaterWork::FlashWrite: asked = &run.options.flashWritePath; break;
    case LaterWork::SramRead: asked = &run.options.sramReadPath; break;
    case LaterWork::SramWrite: asked = &run.options.sramWritePath; break;
  }
  // The bit index is the enum's value, so a dropped SramRead is bit 2; an option that was given
  // but dropped yields null, as if never asked.
  if (!asked->has_value() || run.dropped.test(static_cast<std::size_t>(work))) return nullptr;
  return &**asked;
}

void dropWork(RunContext& run, LaterWork work) { run.dropped.set(static_cast<std::size_t>(work)); }

MapMode powerUpMapMode(const RunContext& run) {
  // The image's mode is used only when detection was on and an image loaded; otherwise the manual
  // option decides.
  if (run.options.autoDetect && run.flashImage) return run.flashImage->mapMode;
  return run.options.mapMode;
}

WorkSteps defaultWorkSteps() {
  return WorkSteps{.loadFlashImage = loadFlashImage,
                   .settings = settingsSteps,
                   .romRead = romReadStep,
                   .flashWrite = flashWriteStep,
                   .saveRam = saveRamSteps};
}

void printBanner(const cartlink::Reporter& reporter) {
  cartlink::report(reporter, "romwright 1.0 - SNES flash cartridge programmer\n\n");
}

int runRomwright(const std::vector<std::string>& args,
                 const std::function<platform::Backend()>& chooseBackend, const WorkSteps& steps,
                 const cartlink::Reporter& out) {
  // --progress draws its line in place of the dots; the texts pass through.
  cartlink::ProgressLine line{
      .terminal = cartlink::stdoutIsTerminal(), .drawnWidth = 0, .endsLine = false, .out = &out};
  // Both line and this reporter are locals that outlive the frame call below, which the context's
  // reporter pointer relies on.
  const cartlink::Reporter progress = cartlink::progressLineReporter(line);
  const RunOptions options = parseRunOptions(args);
  RunContext run = startRun(options, options.progress ? progress : out);
  printBanner(*run.reporter);
  if (run.options.showHelp) {
    cartlink::report(*run.reporter, "%s\n", kHelpText);
    return kExitOk;
  }
  // The power-off option ignores every other one: a board left powered is
  // switched off whatever else the command line asked for.
  if (!run.options.powerOffOnly && !steps.loadFlashImage(run)) return kExitNotStarted;
  if (!run.options.powerOffOnly && !prepareDumpCheck(run)) return kExitNotStarted;

  // The power-off option only switches the slot off, after bringing the
  // board back to a command boundary.
  const cartlink::PowerSequence power =
      run.options.powerOffOnly ? cartlink::PowerSequence{nullptr, cartlink::forcePowerOff}
                               : cartlink::PowerSequence{cartlink::powerOn, cartlink::powerOff};
  return cartlink::runFrame(kFlashToolFrame, *run.reporter, power, chooseBackend, [&](cartlink::DeviceLink& link) {
    CartSession session;
    session.link = &link;
    run.session = &session;
    // A power-off run does nothing between opening the link and the frame's forced power-off.
    if (run.options.powerOffOnly) return kExitOk;
    session.mapMode = powerUpMapMode(run);
    const WorkStep modeSwitch = sendModeSwitch;

    const WorkStep* const order[] = {&steps.settings, &modeSwitch, &steps.romRead,
                                     &steps.flashWrite, &steps.saveRam};
    bool allSucceeded = true;
    // The order is settings, mode switch, ROM read, flash write, save RAM.
    for (const WorkStep* step : order) {
      // The steps under way when a stop came ended at their next transfer.
      if (platform::stopSignal() != 0 || link.ioFailed) break;
      // The step is called before the && so that later steps still run after an earlier one
      // failed.
      allSucceeded = (*step)(run) && allSucceeded;
    }
    // The session is local to this callback, so the pointer is cleared before it goes out of
    // scope.
    run.session = nullptr;
    // The dump check finishes even when a step failed, and receives that outcome to put in its
    // report.
    allSucceeded = finishDumpCheck(run, args, allSucceeded) && allSucceeded;
    return allSucceeded ? kExitOk : kExitStepFailed;
  });
}

}  // namespace romwright
