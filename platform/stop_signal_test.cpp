#include "platform/stop_signal.h"

#include <gtest/gtest.h>

#include <csignal>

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
    std::raise(number);
    EXPECT_EQ(stopSignal(), number);
    std::raise(number == SIGINT ? SIGTERM : SIGINT);
    EXPECT_EQ(stopSignal(), number);
  }
}

TEST_F(StopSignalFixture, AHeldSignalArrivesWhenTheHoldEnds) {
  {
    HeldStopSignals held;
    std::raise(SIGHUP);
    EXPECT_EQ(stopSignal(), 0);
  }
  EXPECT_EQ(stopSignal(), SIGHUP);
}

}  // namespace
}  // namespace platform
