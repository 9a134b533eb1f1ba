// Requests to stop a run from outside: Ctrl-C (SIGINT), kill's default
// (SIGTERM) and a closed terminal (SIGHUP). On Windows the console's control
// events stand for them: Ctrl-C and Ctrl-Break for SIGINT, a closed console
// window for SIGHUP, logoff and shutdown for SIGTERM.
//
// A program that catches them is not killed mid-transfer. The handler only
// notes the first request; the link refuses to start a transfer from then on,
// so the transfer in progress finishes and every step ends by itself, and
// the run frame switches the slot off, cleans up and ends with 128 + the
// signal's number, as a shell reports a program that a signal ended (Linux's
// numbers on Windows too: 130, 129, 143).
#pragma once

#include <csignal>

#ifdef _WIN32
// Windows has no hangup signal; a closed console window takes its place,
// under Linux's number, so that exit statuses and virtual cartridge files
// mean the same on both systems.
#ifndef SIGHUP
#define SIGHUP 1
#endif
#endif

namespace platform {

// Installs the handler for the three signals. System calls they interrupt
// are not restarted, so a wait on a FIFO with nobody at the other end ends.
// On Windows: the console control handler.
void catchStopSignals();
// The number of the first stop signal that arrived, or 0.
int stopSignal();
// Forgets a stop request, for runs one after another in one process.
void clearStopSignal();
// A stop request from within the process, taking the same path as one from
// outside (the virtual programmer's stop fault): the signal itself, or on
// Windows, where the C library cannot raise SIGHUP, the same note the
// console handler makes.
void raiseStopSignal(int number);

#ifdef _WIN32
// The console handler's work for one control event (CTRL_C_EVENT, ...): the
// request is noted as the signal it stands for, which is returned; 0 for an
// event that asks for no stop.
int noteConsoleControl(unsigned long event);
#endif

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
#ifndef _WIN32
  sigset_t previous;
#endif
  HeldStopSignals();
  ~HeldStopSignals();
  HeldStopSignals(const HeldStopSignals&) = delete;
  HeldStopSignals& operator=(const HeldStopSignals&) = delete;
};

}  // namespace platform
