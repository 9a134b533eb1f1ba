// Stop requests on Windows: the console's control events, noted like the
// POSIX signals they stand for. The system calls the handler on a thread of
// its own, so the request and the hold are guarded by a lock.
#include <windows.h>

#include <mutex>

#include "platform/stop_signal.h"

namespace platform {
namespace {

std::mutex guard;
int stopRequest = 0;
int holds = 0;        // HeldStopSignals alive
int heldRequest = 0;  // the first request that came while held

void note(int number) {
  std::lock_guard<std::mutex> lock(guard);
  int& slot = holds > 0 ? heldRequest : stopRequest;
  if (slot == 0) slot = number;
}

int signalFor(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return SIGINT;
    case CTRL_CLOSE_EVENT:
      return SIGHUP;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return SIGTERM;
    default:
      return 0;
  }
}

BOOL WINAPI onConsoleControl(DWORD event) {
  const int number = noteConsoleControl(event);
  if (number == 0) return FALSE;
  // After a closed window, a logoff or a shutdown the system ends the
  // process as soon as the handler returns (or when its own grace time runs
  // out, 5 s for a closed window). Waiting here gives the main thread that
  // time to finish the transfer, switch the slot off and remove its
  // temporary files; the process's exit ends the wait.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    Sleep(INFINITE);
  return TRUE;
}

}  // namespace

int noteConsoleControl(unsigned long event) {
  const int number = signalFor(event);
  if (number != 0) note(number);
  return number;
}

void catchStopSignals() {
  // A program started in a new process group inherits Ctrl-C as ignored;
  // this takes it back.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

int stopSignal() {
  std::lock_guard<std::mutex> lock(guard);
  return stopRequest;
}

void clearStopSignal() {
  std::lock_guard<std::mutex> lock(guard);
  stopRequest = 0;
  heldRequest = 0;
}

void raiseStopSignal(int number) { note(number); }

// Windows has no readiness wait for a file descriptor of the C library: the
// descriptors the programs wait on here (a device, a pipe) are taken as
// ready, and their read or write waits in the system as a blocking call
// does. The time alone is waited in short slices, so a stop request (noted
// by the console handler on its own thread) ends the wait within one.
bool waitUnlessStopped(int fd, WaitFor, int timeoutMs) {
  constexpr DWORD kSliceMs = 10;
  if (stopSignal() != 0) return false;
  if (fd >= 0) return true;
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    const ULONGLONG waited = GetTickCount64() - start;
    if (timeoutMs >= 0 && waited >= static_cast<ULONGLONG>(timeoutMs)) return true;
    DWORD slice = kSliceMs;
    if (timeoutMs >= 0 && static_cast<ULONGLONG>(timeoutMs) - waited < slice)
      slice = static_cast<DWORD>(static_cast<ULONGLONG>(timeoutMs) - waited);
    Sleep(slice);
    if (stopSignal() != 0) return false;
  }
}

HeldStopSignals::HeldStopSignals() {
  std::lock_guard<std::mutex> lock(guard);
  ++holds;
}

HeldStopSignals::~HeldStopSignals() {
  std::lock_guard<std::mutex> lock(guard);
  if (--holds == 0 && heldRequest != 0) {
    if (stopRequest == 0) stopRequest = heldRequest;
    heldRequest = 0;
  }
}

}  // namespace platform
