// Requests to stop a run from outside: Ctrl-C (SIGINT), kill's default
// (SIGTERM) and a closed terminal (SIGHUP).
//
// A program that catches them is not killed mid-transfer. The handler only
// notes the first signal; the link refuses to start a transfer from then on,
// so the transfer in progress finishes and every step ends by itself, and
// the run frame switches the slot off, cleans up and ends with 128 + the
// signal's number, as a shell reports a program that a signal ended.
#pragma once

#include <signal.h>

namespace platform {

// Installs the handler for the three signals. System calls they interrupt
// are not restarted, so a wait on a FIFO with nobody at the other end ends.
void catchStopSignals();
// The number of the first stop signal that arrived, or 0.
int stopSignal();
// Forgets a stop request, for runs one after another in one process.
void clearStopSignal();

// Holds the stop signals back while it lives: the power-off at the end of a
// run is not cut short by a second Ctrl-C. One that arrives meanwhile is
// delivered when the hold ends.
struct HeldStopSignals {
  sigset_t previous;
  HeldStopSignals();
  ~HeldStopSignals();
  HeldStopSignals(const HeldStopSignals&) = delete;
  HeldStopSignals& operator=(const HeldStopSignals&) = delete;
};

}  // namespace platform
