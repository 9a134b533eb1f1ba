#include "platform/stop_signal.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#endif

namespace platform {
namespace {

struct StopSignalFixture : ::testing::Test {
  void SetUp() override {
    catchStopSignals();
    clearStopSignal();
  }
  void TearDown() override { clearStopSignal(); }
};

// The first request is the one the run ends with; later ones change nothing.
TEST_F(StopSignalFixture, TheFirstStopSignalIsNoted) {
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(number);
    clearStopSignal();
    EXPECT_EQ(stopSignal(), 0);
    raiseStopSignal(number);
    EXPECT_EQ(stopSignal(), number);
    raiseStopSignal(number == SIGINT ? SIGTERM : SIGINT);
    EXPECT_EQ(stopSignal(), number);
  }
}

TEST_F(StopSignalFixture, AHeldSignalArrivesWhenTheHoldEnds) {
  {
    HeldStopSignals held;
    raiseStopSignal(SIGHUP);
    EXPECT_EQ(stopSignal(), 0);
  }
  EXPECT_EQ(stopSignal(), SIGHUP);
}

#ifdef _WIN32
// The console's events stand for the signals, with Linux's numbers, so that
// the exit statuses are the same: Ctrl-C and Ctrl-Break 130, a closed window
// 129, logoff and shutdown 143.
TEST_F(StopSignalFixture, ConsoleControlEventsStandForTheSignals) {
  struct Case {
    unsigned long event;
    int number;
  };
  for (const Case& c : {Case{CTRL_C_EVENT, SIGINT}, Case{CTRL_BREAK_EVENT, SIGINT},
                        Case{CTRL_CLOSE_EVENT, SIGHUP}, Case{CTRL_LOGOFF_EVENT, SIGTERM},
                        Case{CTRL_SHUTDOWN_EVENT, SIGTERM}}) {
    SCOPED_TRACE(c.event);
    clearStopSignal();
    EXPECT_EQ(noteConsoleControl(c.event), c.number);
    EXPECT_EQ(stopSignal(), c.number);
    noteConsoleControl(CTRL_BREAK_EVENT);
    EXPECT_EQ(stopSignal(), c.number);
  }
  clearStopSignal();
  EXPECT_EQ(noteConsoleControl(99), 0);
  EXPECT_EQ(stopSignal(), 0);
}

TEST_F(StopSignalFixture, AConsoleEventDuringAHoldArrivesWhenTheHoldEnds) {
  {
    HeldStopSignals held;
    noteConsoleControl(CTRL_CLOSE_EVENT);
    EXPECT_EQ(stopSignal(), 0);
  }
  EXPECT_EQ(stopSignal(), SIGHUP);
}
#endif

#ifdef _WIN32
// Windows waits on no descriptor (its reads and writes block in the system),
// but the waits for time alone end at their time, or at a console event,
// also one that came before the wait.
TEST_F(StopSignalFixture, AWaitForTimeEndsAtItsTimeOrAtAConsoleEvent) {
  EXPECT_TRUE(waitUnlessStopped(-1, WaitFor::Reading, 20));
  noteConsoleControl(CTRL_C_EVENT);
  EXPECT_FALSE(waitUnlessStopped(-1, WaitFor::Reading, 20));
  clearStopSignal();
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    noteConsoleControl(CTRL_BREAK_EVENT);
  });
  // No limit: only the stop can end this wait.
  EXPECT_FALSE(waitUnlessStopped(-1, WaitFor::Writing));
  EXPECT_EQ(stopSignal(), SIGINT);
  stopper.join();
}
#else
// A wait on a pipe ends when the pipe is ready, or at once when a stop
// comes: also one that came before the wait (it must not slip by and leave
// the wait for ever), and one that comes while it waits.
TEST_F(StopSignalFixture, AWaitOnAPipeEndsWhenReadyOrStopped) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_TRUE(waitUnlessStopped(ends[1], WaitFor::Writing));
  EXPECT_TRUE(waitUnlessStopped(-1, WaitFor::Reading, 20));  // the time alone
  ASSERT_EQ(write(ends[1], "x", 1), 1);
  EXPECT_TRUE(waitUnlessStopped(ends[0], WaitFor::Reading));
  char byte = 0;
  ASSERT_EQ(read(ends[0], &byte, 1), 1);

  std::raise(SIGTERM);
  EXPECT_FALSE(waitUnlessStopped(ends[0], WaitFor::Reading));

  clearStopSignal();
  const pthread_t waiter = pthread_self();
  std::thread stopper([waiter] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pthread_kill(waiter, SIGINT);
  });
  // No limit: only the stop can end this wait.
  EXPECT_FALSE(waitUnlessStopped(ends[0], WaitFor::Reading));
  EXPECT_EQ(stopSignal(), SIGINT);
  stopper.join();
  close(ends[0]);
  close(ends[1]);
}
#endif

}  // namespace
}  // namespace platform
