#include "cartlink/run_frame.h"

#include <cstdio>

#include "platform/stop_signal.h"

namespace cartlink {

int interruptedRun(int signal) {
  std::fprintf(stderr, "Interrupted\n");
  return kExitSignalBase + signal;
}

int runFrame(const RunFrame& frame, const Reporter& reporter, const PowerSequence& power,
             const std::function<platform::Backend()>& chooseBackend, const RunWork& work) {
  if (platform::stopSignal() != 0) return interruptedRun(platform::stopSignal());

  // The backend may say on stderr what it tried; what was printed comes first.
  flushReport(reporter);
  platform::Backend backend = chooseBackend();
  DeviceLink link = makeDeviceLink(backend.driver, backend.clock);
  link.reporter = &reporter;
  if (!open(link, kDeviceDescription)) {
    report(reporter, "%s", frame.notFoundLine);
    return frame.notFoundStatus;
  }
  if (power.on != nullptr) power.on(link);

  int status = work(link);
  int stop = platform::stopSignal();
  if (link.ioFailed && stop == 0) {
    // Whatever the board sent is not to be trusted; nothing more is asked of
    // it but the power-off.
    report(reporter, "%s", frame.ioFailedLine);
    status = frame.failedStatus;
  }
  // What the run printed comes before the power-off's lines on stderr.
  flushReport(reporter);
  bool off = false;
  {
    platform::HeldStopSignals held;
    off = power.off(link);
  }
  if (!off) {
    std::fprintf(stderr, "%s: the power-off write failed; the slot may still be powered\n", frame.program);
    status = frame.failedStatus;
    // A stop that came while the power-off waited in vain for the board
    // (held back until now) is not ignored: the run ends as stopped.
    if (stop == 0) stop = platform::stopSignal();
  }
  // The work that reached the cartridge is lost when the backend could not
  // keep it (it said why).
  if (backend.keptAtClose != nullptr && !backend.keptAtClose(backend.owner.get()))
    status = frame.failedStatus;
  // A stop that came during a power-off that went through was held back and
  // ends nothing.
  return stop != 0 ? interruptedRun(stop) : status;
}

}  // namespace cartlink
