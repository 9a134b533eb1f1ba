/*
 * Builds the link on the rig's fake driver and manual clock, which declaration order constructs
 * first, and attaches the record.
 */
#include "cartlink/testing/link_rig.h"

namespace cartlink::testing {

LinkRig::LinkRig()
    : driver(platform::testing::recordingDriver(fake)),
      clock(platform::testing::manualClock(time)),
      link(makeDeviceLink(driver, clock)) {
  fake.clock = &time;
  report.attach(link);
}

void LinkRig::openAndForget() {
  open(link, kDeviceDescription);
  fake.calls.clear();
}

platform::Backend LinkRig::backend() { return platform::Backend{driver, clock, nullptr}; }

}  // namespace cartlink::testing
