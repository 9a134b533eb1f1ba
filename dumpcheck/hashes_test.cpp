/*
 * Holds the one-pass hasher to three things: digests worked out apart from it for lengths from
 * empty to just past 256 KB, fixed digests of a fixed text, and the digests of the same bytes fed
 * in uneven pieces.
 */
#include "dumpcheck/hashes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dumpcheck/testing/reference_hashes.h"
#include "virtual_programmer/demo_rom.h"

namespace dumpcheck {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Lengths around the library's internal block sizes and the empty file.
TEST(Hashes, AllFourDigestsEqualAnIndependentComputation) {
  for (std::size_t length : {0u, 1u, 63u, 64u, 65u, 1000u, 32768u, 262144u + 7u}) {
    std::vector<std::uint8_t> bytes(length);
    // The seed is length + 1, so every length gets its own content.
    vprog::fillPseudoRandom(bytes, static_cast<std::uint32_t>(length) + 1);
    FileHashes h;
    ASSERT_TRUE(hashBytes(bytes.data(), bytes.size(), h));
    const auto expected = testing::referenceHashesOf(bytes);
    EXPECT_EQ(h.size, expected.size) << length;
    EXPECT_EQ(crcText(h.crc32), expected.crc32) << length;
    EXPECT_EQ(hexText(h.md5), expected.md5) << length;
    EXPECT_EQ(hexText(h.sha1), expected.sha1) << length;
    EXPECT_EQ(hexText(h.sha256), expected.sha256) << length;
    // The CRC-only function must agree with the one-pass CRC on the same bytes.
    EXPECT_EQ(crc32Of(bytes.data(), bytes.size()), h.crc32) << length;
  }
}

// The expected values are fixed, so this test needs no reference tool.
TEST(Hashes, KnownCheckValues) {
  const auto text = bytesOf("123456789");
  FileHashes h;
  ASSERT_TRUE(hashBytes(text.data(), text.size(), h));
  EXPECT_EQ(h.crc32, 0xCBF43926u);
  EXPECT_EQ(hexText(h.md5), "25f9e794323b453885f5181f1b624d0b");
  EXPECT_EQ(hexText(h.sha1), "f7c3bc1d808e04732adf679965ccc34ca7ae3441");
}

// Pieces of any length give the digests of the whole.
TEST(Hashes, FedInPiecesEqualsOneBuffer) {
  std::vector<std::uint8_t> bytes(100000);
  vprog::fillPseudoRandom(bytes, 7);
  FileHashes whole, pieces;
  ASSERT_TRUE(hashBytes(bytes.data(), bytes.size(), whole));
  Hasher hasher;
  std::size_t at = 0;
  // Steps run 1, 4, 13, 40, 121 and so on, so pieces begin at irregular offsets across block
  // edges; min cuts the last piece down to what is left.
  for (std::size_t step = 1; at < bytes.size(); step = step * 3 + 1) {
    const std::size_t n = std::min(step, bytes.size() - at);
    addBytes(hasher, bytes.data() + at, n);
    at += n;
  }
  ASSERT_TRUE(finishHashes(hasher, pieces));
  EXPECT_EQ(pieces.size, whole.size);
  EXPECT_EQ(pieces.crc32, whole.crc32);
  EXPECT_EQ(pieces.sha256, whole.sha256);
}

}  // namespace
}  // namespace dumpcheck
