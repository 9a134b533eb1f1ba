#include "romwright/cart/detect.h"

#include <gtest/gtest.h>

#include <vector>

#include "romwright/cart/testing/cart_bench.h"

namespace romwright {
namespace {

using platform::testing::bytesOf;
using platform::testing::CallKind;
using platform::testing::callsOf;
using testing::CartBench;
using testing::distinctRom;
using testing::Slot;

TEST(DetectMapMode, FiveCommandsInOneWriteThenThreeBlockReceives) {
  CartBench bench;
  bench.game.rom = distinctRom(512 * 1024);
  bench.rig.report.take();
  EXPECT_TRUE(detectMapMode(bench.session));
  EXPECT_EQ(bench.rig.report.take(), "");
  auto writes = callsOf(bench.rig.fake, CallKind::Write);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].bytes, bytesOf({0x43, 0x01, 0x52, 0x00, 0x7C, 0x40, 0x52, 0x00, 0xFC, 0x40,
                                      0x52, 0x00, 0x00, 0x40, 0x43, 0x00}));
  auto reads = callsOf(bench.rig.fake, CallKind::Read);
  ASSERT_EQ(reads.size(), 3u);
  for (const auto& r : reads) EXPECT_EQ(r.asked, 1024u);
}

TEST(DetectMapMode, CartridgesOfEitherKindAreRecognised) {
  for (bool hiRom : {false, true}) {
    for (MapMode before : {MapMode::LoRom, MapMode::HiRom}) {
      CartBench bench(hiRom);
      bench.game.rom = distinctRom(1024 * 1024);
      bench.session.mapMode = before;
      EXPECT_TRUE(detectMapMode(bench.session));
      EXPECT_EQ(bench.session.mapMode, hiRom ? MapMode::HiRom : MapMode::LoRom)
          << "earlier value " << mapModeWord(before);
    }
  }
}

TEST(DetectMapMode, LoRomWhenTheFirstBlockMatchesEitherOther) {
  const auto x = distinctRom(1024, 1), y = distinctRom(1024, 2), z = distinctRom(1024, 3);
  const std::vector<std::uint8_t> constant(1024, 0x3C);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> a, b, c;
    MapMode expected;
  };
  const Case cases[] = {
      {"A equals B", x, x, y, MapMode::LoRom},
      {"A equals C only", x, y, x, MapMode::LoRom},
      {"all differ", x, y, z, MapMode::HiRom},
      {"B equals C but not A", x, y, y, MapMode::HiRom},
      {"one value everywhere", constant, constant, constant, MapMode::LoRom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CartBench bench(false, Slot::Scripted);
    for (const auto* block : {&c.a, &c.b, &c.c})
      bench.rig.fake.replies.insert(bench.rig.fake.replies.end(), block->begin(), block->end());
    bench.session.mapMode = c.expected == MapMode::LoRom ? MapMode::HiRom : MapMode::LoRom;
    EXPECT_TRUE(detectMapMode(bench.session));
    EXPECT_EQ(bench.session.mapMode, c.expected);
  }
}

TEST(DetectMapMode, ALinkFailureLeavesTheMapModeAlone) {
  CartBench bench(false, Slot::Scripted);  // nothing answers: the first receive comes back empty
  bench.session.mapMode = MapMode::HiRom;
  EXPECT_FALSE(detectMapMode(bench.session));
  EXPECT_TRUE(bench.rig.link.ioFailed);
  EXPECT_EQ(bench.session.mapMode, MapMode::HiRom);
}

}  // namespace
}  // namespace romwright
