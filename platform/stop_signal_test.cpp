#include "platform/stop_signal.h"

#include <gtest/gtest.h>

#include <csignal>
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

}  // namespace
}  // namespace platform
