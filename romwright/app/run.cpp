#include "romwright/app/run.h"

#include <cstdio>

#include "cartlink/cartlink.h"
#include "platform/stop_signal.h"

namespace romwright {
namespace {

// Sent on every powered run, with or without settings work.
bool sendModeSwitch(RunContext& run) {
  cartlink::setControl(*run.session->link, kControlModeSwitch);
  return true;
}

int interrupted(int signal) {
  std::fprintf(stderr, "Interrupted\n");
  return kExitSignalBase + signal;
}

// Every run that opened the programmer ends here. A power-off write that did
// not go through whole may have left the slot powered, which fails the run
// whatever the steps did; stdout stays as it was. A stop asked for before the
// power-off ends the run with its signal; one during it is held back, so
// that nothing cuts the power-off short, and does not count.
int endRun(cartlink::DeviceLink& link, bool (*powerDown)(cartlink::DeviceLink&), int status) {
  const int stop = platform::stopSignal();
  bool off = false;
  {
    platform::HeldStopSignals held;
    off = powerDown(link);
  }
  if (!off) {
    std::fprintf(stderr, "romwright: the power-off write failed; the slot may still be powered\n");
    status = kExitStepFailed;
  }
  return stop != 0 ? interrupted(stop) : status;
}

}  // namespace

RunContext startRun(const RunOptions& options) {
  return RunContext{.options = options,
                    .mapMode = options.mapMode,
                    .sramKb = options.sramKb,
                    .autoDetect = options.autoDetect,
                    .dropped = {},
                    .flashImage = std::nullopt,
                    .session = nullptr};
}

const std::string* workPath(const RunContext& run, LaterWork work) {
  const std::optional<std::string>* asked = nullptr;
  switch (work) {
    case LaterWork::RomRead: asked = &run.options.romReadPath; break;
    case LaterWork::FlashWrite: asked = &run.options.flashWritePath; break;
    case LaterWork::SramRead: asked = &run.options.sramReadPath; break;
    case LaterWork::SramWrite: asked = &run.options.sramWritePath; break;
  }
  if (!asked->has_value() || run.dropped.test(static_cast<std::size_t>(work))) return nullptr;
  return &**asked;
}

void dropWork(RunContext& run, LaterWork work) { run.dropped.set(static_cast<std::size_t>(work)); }

void settleMapMode(RunContext& run, MapMode mode) {
  run.mapMode = mode;
  if (run.session != nullptr) run.session->mapMode = mode;
  run.autoDetect = false;
}

WorkSteps defaultWorkSteps() {
  return WorkSteps{.loadFlashImage = loadFlashImage,
                   .settings = settingsSteps,
                   .romRead = romReadStep,
                   .flashWrite = flashWriteStep,
                   .saveRam = saveRamSteps};
}

void printBanner() { std::printf("romwright 1.0 - SNES flash cartridge programmer\n\n"); }

int runRomwright(const std::vector<std::string>& args,
                 const std::function<platform::Backend()>& chooseBackend, const WorkSteps& steps) {
  RunContext run = startRun(parseRunOptions(args));
  printBanner();
  if (run.options.showHelp) {
    std::printf("%s\n", kHelpText);
    return kExitOk;
  }
  if (!steps.loadFlashImage(run)) return kExitNotStarted;
  if (platform::stopSignal() != 0) return interrupted(platform::stopSignal());

  std::fflush(stdout);
  platform::Backend backend = chooseBackend();
  cartlink::DeviceLink link = cartlink::makeDeviceLink(backend.driver, backend.clock);
  if (!cartlink::open(link, cartlink::kDeviceDescription)) {
    std::printf("ERROR: Could not open FTDI device\n");
    return kExitNotStarted;
  }
  CartSession session;
  session.link = &link;
  run.session = &session;

  if (run.options.powerOffOnly) return endRun(link, cartlink::forcePowerOff, kExitOk);

  cartlink::powerOn(link);
  session.mapMode = run.mapMode;

  bool (*const order[])(RunContext&) = {steps.settings, sendModeSwitch, steps.romRead,
                                        steps.flashWrite, steps.saveRam};
  bool allSucceeded = true;
  for (auto step : order) {
    // The steps under way when a stop came ended at their next transfer.
    if (platform::stopSignal() != 0) break;
    allSucceeded = step(run) && allSucceeded;
    if (link.ioFailed && platform::stopSignal() == 0) {
      // Whatever the board sent is not to be trusted; stop here and leave the
      // slot switched off.
      std::printf("ERROR: Device I/O failed\n");
      return endRun(link, cartlink::powerOff, kExitStepFailed);
    }
  }
  return endRun(link, cartlink::powerOff, allSucceeded ? kExitOk : kExitStepFailed);
}

}  // namespace romwright
