#include "platform/stop_signal.h"

#include <csignal>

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

HeldStopSignals::HeldStopSignals() {
  sigset_t set = stopSignalSet();
  sigprocmask(SIG_BLOCK, &set, &previous);
}

HeldStopSignals::~HeldStopSignals() { sigprocmask(SIG_SETMASK, &previous, nullptr); }

}  // namespace platform
