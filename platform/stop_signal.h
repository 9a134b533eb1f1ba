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

enum class WaitFor : unsigned char { Reading, Writing };

// Waits until fd can be read or written without blocking (or has hung up or
// failed: the read or write then says how), until timeoutMs have passed (-1:
// no limit; fd -1 waits for the time alone), or until a stop signal
// arrives. False once a stop has been asked for, also before the wait. The
// stop signals are let through only inside the wait itself, so one that
// comes just before it cannot slip by and leave the program waiting on a
// FIFO whose other end does nothing.
bool waitUnlessStopped(int fd, WaitFor what, int timeoutMs = -1);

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
