#include "platform/stop_signal.h"

#include <poll.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace platform {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t stopRequest = 0;

extern "C" void noteStopSignal(int number) {
  if (stopRequest == 0) stopRequest = number;
}

sigset_t stopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : kStopSignals) sigaddset(&set, number);
  return set;
}

}  // namespace

void catchStopSignals() {
  struct sigaction action {};
  action.sa_handler = noteStopSignal;
  action.sa_mask = stopSignalSet();
  action.sa_flags = 0;  // no SA_RESTART: a blocked open or write returns EINTR
  for (int number : kStopSignals) sigaction(number, &action, nullptr);
}

int stopSignal() { return stopRequest; }

void clearStopSignal() { stopRequest = 0; }

void raiseStopSignal(int number) { std::raise(number); }

bool waitUnlessStopped(int fd, WaitFor what, int timeoutMs) {
  sigset_t stops = stopSignalSet();
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &stops, &previous);
  bool ready = false;
  if (stopRequest == 0) {
    pollfd watched{fd, static_cast<short>(what == WaitFor::Reading ? POLLIN : POLLOUT), 0};
    timespec limit{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
    // The mask of before the call lets the stop signals in during the wait
    // only (unless the caller holds them).
    const int result = ppoll(&watched, 1, timeoutMs < 0 ? nullptr : &limit, &previous);
    ready = result >= 0 || errno != EINTR;
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  // A stop that came in the wait was taken by the handler as the mask went back.
  return ready && stopRequest == 0;
}

HeldStopSignals::HeldStopSignals() {
  sigset_t set = stopSignalSet();
  sigprocmask(SIG_BLOCK, &set, &previous);
}

HeldStopSignals::~HeldStopSignals() { sigprocmask(SIG_SETMASK, &previous, nullptr); }

}  // namespace platform
