#include "romwright/flash/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "romwright/cart/verify.h"
#include "romwright/flash/flash_chips.h"
#include "romwright/cart/testing/cart_bench.h"
#include "romwright/cart/testing/cart_bench.h"
#include "virtual_programmer/testing/board_link.h"

namespace romwright {
namespace {

using platform::testing::CallKind;
using platform::testing::callsOf;
using platform::testing::RecordingDriver;
using testing::distinctRom;
using testing::CartBench;
using testing::Slot;
using testing::poweredSession;
using vprog::testing::BoardLink;
using vprog::testing::flashCart;

constexpr std::uint32_t kChunk = 0x8000;
constexpr int kBottomBootChip = 5;

RomImage imageOf(const std::vector<std::uint8_t>& bytes) {
  RomImage image;
  image.data = bytes;
  image.size = static_cast<std::uint32_t>(bytes.size());
  image.cursor = 12345;  // left over from an earlier hand-out
  return image;
}

// What the chip should hold after the write, chunk by chunk: every image
// byte, the rest of a short only chunk erased, and past a short last chunk
// the bytes of the chunk before it.
std::vector<std::uint8_t> programmedBytes(const std::vector<std::uint8_t>& image) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> buffer(kChunk, 0xFF);
  for (std::size_t at = 0; at < image.size() || at == 0; at += kChunk) {
    const std::size_t n = std::min<std::size_t>(kChunk, image.size() - at);
    std::copy_n(image.begin() + static_cast<long>(at), n, buffer.begin());
    out.insert(out.end(), buffer.begin(), buffer.end());
  }
  return out;
}

// Answers every flash block with the status `statusOf` gives for its index
// (from 0, across chunks), and moves the clock on by msPerBlock per block.
void answerBlocks(CartBench& bench, std::function<std::uint8_t(std::size_t)> statusOf,
                  std::uint64_t msPerBlock = 0) {
  auto blocks = std::make_shared<std::size_t>(0);
  bench.rig.fake.onWrite = [&bench, statusOf, msPerBlock, blocks](
                           RecordingDriver& fake, const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() != 4 || bytes[0] != 0x46) return;
    bench.rig.time.nowMs += msPerBlock;
    fake.replies.push_back(statusOf((*blocks)++));
  };
}

std::uint8_t allGood(std::size_t) { return 0x2E; }

struct Programmed {
  bool ok;
  std::string out;
};

Programmed program(CartSession& session, RomImage& image) {
  cartlink::testing::recordOf(*session.link).take();
  bool ok = programFlash(session, image);
  return {ok, cartlink::testing::recordOf(*session.link).take()};
}

std::string doneOutput(std::size_t chunks, int seconds) {
  return "Flash Write...\n" + std::string(chunks, '.') + "\nDone! " + std::to_string(seconds) +
         " Seconds\n\n";
}

// The bus addresses of the flash blocks sent, and the bytes that followed each.
struct Traffic {
  std::vector<cartlink::BusAddress> blocks;
  std::vector<std::uint8_t> data;
};

Traffic trafficOf(const CartBench& bench) {
  Traffic traffic;
  auto writes = callsOf(bench.rig.fake, CallKind::Write);
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const auto& head = writes[i].bytes;
    EXPECT_EQ(head.size(), 4u);
    EXPECT_EQ(head[0], 0x46);
    traffic.blocks.push_back(head[1] | (head[2] << 8) | (head[3] << 16));
    ++i;
    if (i == writes.size()) break;
    EXPECT_EQ(writes[i].bytes.size(), 1024u);
    traffic.data.insert(traffic.data.end(), writes[i].bytes.begin(), writes[i].bytes.end());
  }
  return traffic;
}

TEST(ProgramFlash, ChunksGoToTheRomWindowOfTheMapMode) {
  struct Case {
    std::uint32_t size;
    std::size_t chunks;
    std::uint64_t msPerBlock = 0;
    int seconds = 0;
  };
  const Case cases[] = {
      // 256 blocks of 100 ms: 25.6 s.
      {.size = 0x40000, .chunks = 8, .msPerBlock = 100, .seconds = 25},
      {.size = 0x400000, .chunks = 128},
      {.size = 0, .chunks = 1},
      {.size = 1000, .chunks = 1},
      {.size = 0x8000, .chunks = 1},
      // The bytes past the last whole kilobyte are written too.
      {.size = 0x8100, .chunks = 2},
      {.size = 0x8400, .chunks = 2},
  };
  for (bool hiRom : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.size) + (hiRom ? " bytes, HiROM" : " bytes, LoROM"));
      CartBench bench(hiRom, Slot::Scripted);
      answerBlocks(bench, allGood, c.msPerBlock);
      auto bytes = distinctRom(c.size);
      RomImage image = imageOf(bytes);
      auto result = program(bench.session, image);
      EXPECT_TRUE(result.ok);
      EXPECT_EQ(result.out, doneOutput(c.chunks, c.seconds));
      EXPECT_EQ(image.cursor, c.size == 0 ? 12345u : c.size);

      Traffic traffic = trafficOf(bench);
      std::vector<cartlink::BusAddress> expected;
      for (std::uint32_t k = 0; k < c.chunks; ++k) {
        for (std::uint32_t j = 0; j < 32; ++j) {
          expected.push_back(hiRom ? 0x400000 + k * 0x8000 + j * 0x400
                                   : (k << 16) + 0x8000 + j * 0x400);
        }
      }
      EXPECT_EQ(traffic.blocks, expected);
      if (c.chunks == 128) {
        EXPECT_EQ(traffic.blocks[127 * 32], 0x7F8000u);
      }
      EXPECT_TRUE(traffic.data == programmedBytes(bytes));
      // One read of the 32 status bytes per chunk.
      auto reads = callsOf(bench.rig.fake, CallKind::Read);
      EXPECT_EQ(reads.size(), c.chunks);
      for (const auto& read : reads) EXPECT_EQ(read.asked, 32u);
    }
  }
}

TEST(ProgramFlash, AFailedBlockEndsTheWriteAfterItsChunk) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::size_t, std::uint8_t>> failures;  // block index, status
    std::string out;
    std::size_t chunksSent;
  };
  const Case cases[] = {
      {"fourth chunk", {{3 * 32 + 17, 'X'}}, "Flash Write...\n....X\nFailed!\n", 4},
      // A status that is no printable character is shown as its value.
      {"several blocks of the first chunk",
       {{0, 'V'}, {9, 0x00}, {12, 0x1B}, {20, 0xFF}, {31, 'A'}},
       "Flash Write...\n.V\\x00\\x1B\\xFFA\nFailed!\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CartBench bench(false, Slot::Scripted);
    answerBlocks(bench, [&c](std::size_t block) -> std::uint8_t {
      for (const auto& [at, status] : c.failures)
        if (at == block) return status;
      return 0x2E;
    });
    RomImage image = imageOf(distinctRom(0x40000));
    auto result = program(bench.session, image);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(trafficOf(bench).blocks.size(), c.chunksSent * 32);
  }
}

TEST(ProgramFlash, ALinkFailureEndsItSilently) {
  struct Case {
    const char* what;
    std::vector<platform::testing::ScriptedFault> faults;
    bool failedBefore;
    std::string out;
    std::size_t writes;
    std::size_t reads;
  };
  const Case cases[] = {
      {"a block of the second chunk is not taken",
       {{.kind = CallKind::Write, .occurrence = 64 + 21, .status = platform::kFtOk, .done = 100}},
       false,
       "Flash Write...\n.",
       64 + 22,
       1},
      {"the second chunk's status bytes do not all come",
       {{.kind = CallKind::Read, .occurrence = 1, .status = platform::kFtOk, .done = 31}},
       false,
       "Flash Write...\n.",
       128,
       2},
      {"the link had failed before", {}, true, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CartBench bench(false, Slot::Scripted);
    answerBlocks(bench, allGood);
    bench.rig.fake.faults = c.faults;
    bench.rig.link.ioFailed = c.failedBefore;
    RomImage image = imageOf(distinctRom(0x40000));
    auto result = program(bench.session, image);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(callsOf(bench.rig.fake, CallKind::Write).size(), c.writes);
    EXPECT_EQ(callsOf(bench.rig.fake, CallKind::Read).size(), c.reads);
  }
}

TEST(ProgramFlash, TheVirtualChipHoldsWhatTheVerifyExpects) {
  struct Case {
    std::uint32_t size;
    std::size_t chunks;
  };
  const std::regex done("Flash Write\\.\\.\\.\n(\\.+)\nDone! [0-9]+ Seconds\n\n");
  for (bool hiRom : {false, true}) {
    // 1000 bytes: erased flash after the image; 0x8100 bytes: the first
    // chunk's bytes after the image in the second.
    for (const Case& c : {Case{0x40000, 8}, Case{0x8100, 2}, Case{1000, 1}}) {
      SCOPED_TRACE(std::to_string(c.size) + (hiRom ? " bytes, HiROM" : " bytes, LoROM"));
      const FlashChipInfo& chip = flashChipTable[kBottomBootChip];
      BoardLink bench(flashCart({chip.manufacturerId, chip.deviceId}, hiRom, 0xFF));
      CartSession session = poweredSession(bench, hiRom ? MapMode::HiRom : MapMode::LoRom);
      ASSERT_TRUE(identifyFlashChip(session));

      auto bytes = distinctRom(c.size, 7);
      RomImage image = imageOf(bytes);
      auto result = program(session, image);
      EXPECT_TRUE(result.ok);
      std::smatch parts;
      ASSERT_TRUE(std::regex_match(result.out, parts, done)) << result.out;
      EXPECT_EQ(parts[1].length(), static_cast<long>(c.chunks));

      const auto expected = programmedBytes(bytes);
      const auto& cells = bench.cart.flash;
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), cells.begin()));
      EXPECT_TRUE(std::all_of(cells.begin() + static_cast<long>(expected.size()), cells.end(),
                              [](std::uint8_t b) { return b == 0xFF; }));

      EXPECT_TRUE(verifyCartridge(image, session));
      EXPECT_EQ(bench.violations(), "");
    }
  }
}

}  // namespace
}  // namespace romwright
