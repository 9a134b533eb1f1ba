// The one fake link of the in-process tests: a recording fake driver, a clock
// that only moves when told, and the device link on the two, reporting into a
// record. Tests that check the exact device traffic of an operation, or make
// the device fail at a chosen call, build on it; a device behind the driver
// (a scripted answer, the virtual board) is the test's own choice.
#pragma once

#include "cartlink/cartlink.h"
#include "cartlink/testing/recording_reporter.h"
#include "platform/backend.h"
#include "platform/testing/recording_driver.h"

namespace cartlink::testing {

struct LinkRig {
  platform::testing::RecordingDriver fake;  // stamps its calls with time
  platform::testing::ManualClock time;
  platform::Driver driver{};  // fake's four transfer calls
  platform::Clock clock{};    // time's
  RecordingReporter report;   // what the operations reported on link
  DeviceLink link;            // on driver and clock, not yet open

  LinkRig();
  LinkRig(const LinkRig&) = delete;
  LinkRig& operator=(const LinkRig&) = delete;

  // Opens the link and forgets the open's own calls, so that the recording
  // holds only what the operation under test does.
  void openAndForget();
  // The backend a whole run chooses: the same driver and clock.
  platform::Backend backend();
};

}  // namespace cartlink::testing
