/*
 * Drives verifyCartridge against a simulated cartridge bench and checks its result, the text it
 * prints and the link calls it makes. Each test builds a CartBench, puts bytes on the fake
 * cartridge, wraps an image with imageOf and runs it through verify. verify collects the printed
 * report and the count of read calls. verdict builds the report expected for a given number of
 * dots and ending.
 */
#include "romwright/cart/verify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "romwright/cart/testing/cart_bench.h"

namespace romwright {
namespace {

using platform::testing::CallKind;
using platform::testing::callsOf;
using testing::CartBench;
using testing::distinctRom;

constexpr std::size_t KB = 1024;
constexpr std::size_t kChunk = 32 * KB;

RomImage imageOf(const std::vector<std::uint8_t>& bytes) {
  RomImage image;
  image.data = bytes;
  image.size = static_cast<std::uint32_t>(bytes.size());
  // Every image below carries this nonzero cursor, so each expectation holds with a cursor that is
  // not 0.
  image.cursor = 12345;  // left over from an earlier hand-out
  return image;
}

struct VerifyResult {
  bool equal;
  std::string out;
  std::size_t chunksRead;
};

VerifyResult verify(CartBench& bench, RomImage image) {
  // The first take empties what the bench printed while it was set up, so out holds only the
  // comparison's report.
  bench.rig.report.take();
  bool equal = verifyCartridge(image, bench.session);
  std::string out = bench.rig.report.take();
  // There is one read call per compared chunk, so a 1 MB image gives 32 chunks of 32 KB.
  return {equal, out, callsOf(bench.rig.fake, CallKind::Read).size()};
}

std::string verdict(std::size_t dots, const std::string& end) {
  return "Verifying...\n" + std::string(dots, '.') + end;
}

TEST(VerifyCartridge, AMatchingCartridgeIsGoodInEitherWindow) {
  for (bool hiRom : {false, true}) {
    SCOPED_TRACE(hiRom ? "HiROM" : "LoROM");
    CartBench bench(hiRom);
    bench.game.rom = distinctRom(1024 * KB);
    auto result = verify(bench, imageOf(bench.game.rom));
    EXPECT_TRUE(result.equal);
    EXPECT_EQ(result.out, verdict(32, "\nGOOD\n"));
    EXPECT_EQ(result.chunksRead, 32u);
    // Control 0x01, 32 chunks of 32 single block reads, control 0x00.
    auto writes = callsOf(bench.rig.fake, CallKind::Write);
    ASSERT_EQ(writes.size(), 2u + 32 * 32);
    EXPECT_EQ(writes.front().bytes, platform::testing::bytesOf({0x43, 0x01}));
    EXPECT_EQ(writes.back().bytes, platform::testing::bytesOf({0x43, 0x00}));
    // The last 1 KB block of 1 MB is offset 0xFFC00; in the LoROM view that is bank 0x1F, address
    // 0x8000 + 0x7C00 = 0xFC00.
    EXPECT_EQ(blockReads(bench).back(), hiRom ? 0x4FFC00u : 0x1FFC00u);
  }
}

TEST(VerifyCartridge, TheFirstDifferenceEndsTheComparison) {
  CartBench bench;
  bench.game.rom = distinctRom(1024 * KB);
  auto image = bench.game.rom;
  // Byte 2 * 32 KB + 500 lies in the third chunk, so two dots come before the X and the comparison
  // stops after three reads.
  image[2 * kChunk + 500] ^= 0x01;
  auto result = verify(bench, imageOf(image));
  EXPECT_FALSE(result.equal);
  EXPECT_EQ(result.out, verdict(2, "X\nFailed!\n"));
  EXPECT_EQ(result.chunksRead, 3u);
  EXPECT_EQ(callsOf(bench.rig.fake, CallKind::Write).back().bytes,
            platform::testing::bytesOf({0x43, 0x00}));
}

TEST(VerifyCartridge, EveryImageByteIsCompared) {
  // The cartridge as the flash write leaves it: each chunk programmed from a
  // buffer that starts as erased flash and keeps the previous chunk's bytes
  // past a short last chunk.
  auto programmed = [](const std::vector<std::uint8_t>& image) {
    std::vector<std::uint8_t> cart;
    std::vector<std::uint8_t> buffer(kChunk, 0xFF);
    // at == 0 keeps one pass for an empty image, so it still yields one erased 32 KB chunk,
    // matching the single chunk the comparison reads.
    for (std::size_t at = 0; at < image.size() || at == 0; at += kChunk) {
      std::size_t n = std::min(kChunk, image.size() - at);
      std::copy(image.begin() + static_cast<long>(at),
                image.begin() + static_cast<long>(at + n), buffer.begin());
      cart.insert(cart.end(), buffer.begin(), buffer.end());
    }
    return cart;
  };
  struct Case {
    std::size_t size;
    std::size_t chunks;
  };
  // 1 MB + 100 bytes is 32 full chunks and a 100-byte one, so 33 chunks; an empty image still
  // takes one chunk.
  for (const Case& c : {Case{1024 * KB + 100, 33}, Case{1024 * KB + 16 * KB, 33},
                        Case{1000, 1}, Case{0, 1}, Case{4096 * KB, 128}}) {
    SCOPED_TRACE(c.size);
    auto image = distinctRom(c.size, 3);
    {
      CartBench bench;
      bench.game.rom = programmed(image);
      auto result = verify(bench, imageOf(image));
      EXPECT_TRUE(result.equal);
      EXPECT_EQ(result.out, verdict(c.chunks, "\nGOOD\n"));
      EXPECT_EQ(result.chunksRead, c.chunks);
    }
    if (c.size == 0) continue;
    // A difference in the image's very last byte is seen.
    CartBench bench;
    bench.game.rom = programmed(image);
    // The last image byte sits in the last chunk, so every earlier chunk prints its dot before the
    // X.
    bench.game.rom[c.size - 1] ^= 0x80;
    auto result = verify(bench, imageOf(image));
    EXPECT_FALSE(result.equal);
    EXPECT_EQ(result.out, verdict(c.chunks - 1, "X\nFailed!\n"));
  }
}

TEST(VerifyCartridge, ALinkFailureEndsTheComparisonWithoutAVerdict) {
  CartBench bench;
  bench.game.rom = distinctRom(1024 * KB);
  bench.rig.fake.faults = {
      {.kind = CallKind::Read, .occurrence = 2, .status = platform::kFtIoError, .done = 0}};
  auto result = verify(bench, imageOf(bench.game.rom));
  EXPECT_FALSE(result.equal);
  EXPECT_TRUE(bench.rig.link.ioFailed);
  // Two dots and a bare newline: the third read fails and no GOOD or Failed! follows, yet all 32
  // block reads of each of the three chunks were issued.
  EXPECT_EQ(result.out, verdict(2, "\n"));
  EXPECT_EQ(result.chunksRead, 3u);
  EXPECT_EQ(blockReads(bench).size(), 3u * 32);
}

}  // namespace
}  // namespace romwright
