#include "romwright/flash/testing/flash_bench.h"

namespace romwright::testing {

ScriptedBench::ScriptedBench(bool hiRom)
    : driver(platform::testing::recordingDriver(fake)),
      clock(platform::testing::manualClock(time)),
      link(cartlink::makeDeviceLink(driver, clock)) {
  fake.clock = &time;
  cartlink::open(link, cartlink::kDeviceDescription);
  // Only what the operations under test do is of interest.
  fake.calls.clear();
  session.link = &link;
  session.mapMode = hiRom ? MapMode::HiRom : MapMode::LoRom;
}

}  // namespace romwright::testing
