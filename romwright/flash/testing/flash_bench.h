// A session for the tests of the flash chip work on a recording driver whose
// replies the test scripts. On the virtual board they use the shared
// BoardLink rig, where the chip model checks the command cycles and keeps
// the cells.
#pragma once

#include "cartlink/cartlink.h"
#include "platform/testing/recording_driver.h"
#include "romwright/cart/cart_session.h"

namespace romwright::testing {

// An open link to a recording driver, its clock moved only by pauses (and by
// whatever the test's onWrite adds).
struct ScriptedBench {
  platform::testing::RecordingDriver fake;
  platform::testing::ManualClock time;
  platform::Driver driver;
  platform::Clock clock;
  cartlink::DeviceLink link;
  CartSession session;

  explicit ScriptedBench(bool hiRom = false);
  ScriptedBench(const ScriptedBench&) = delete;
  ScriptedBench& operator=(const ScriptedBench&) = delete;
};

}  // namespace romwright::testing
