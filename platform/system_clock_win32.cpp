// The wall clock on Windows. Sleep rounds a pause up to the scheduler's tick,
// 15.6 ms by default, which would stretch the protocol's 1 ms polls and short
// pauses many times over; the timer is set to 1 ms for as long as the
// process runs (timeBeginPeriod), and the tick counter is the performance
// counter, not GetTickCount64, whose steps are that same 15.6 ms.
#include <windows.h>
#include <timeapi.h>

#include "platform/clock.h"

namespace platform {
namespace {

struct FineTimer {
  LARGE_INTEGER frequency{};
  FineTimer() {
    QueryPerformanceFrequency(&frequency);
    timeBeginPeriod(1);
  }
  ~FineTimer() { timeEndPeriod(1); }
};

const FineTimer& fineTimer() {
  static const FineTimer timer;
  return timer;
}

std::uint64_t counterTicksMs(void*) {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const auto count = static_cast<std::uint64_t>(now.QuadPart);
  const auto frequency = static_cast<std::uint64_t>(fineTimer().frequency.QuadPart);
  return count / frequency * 1000 + count % frequency * 1000 / frequency;
}

void sleepMs(void*, std::uint32_t ms) {
  fineTimer();
  Sleep(ms);
}

}  // namespace

Clock systemClock() {
  fineTimer();
  return Clock{.state = nullptr, .ticksMs = counterTicksMs, .pauseMs = sleepMs};
}

}  // namespace platform
