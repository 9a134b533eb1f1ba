#include "decanter/image.h"

#include <gtest/gtest.h>

#include <vector>

#include "virtual_programmer/demo_rom.h"

namespace decanter {
namespace {

constexpr std::uint32_t KB = 1024;
constexpr std::uint32_t MB = 1024 * KB;

std::vector<std::uint8_t> distinct(std::uint32_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  vprog::fillPseudoRandom(bytes, seed);
  return bytes;
}

std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<std::uint8_t> padding(std::uint32_t size) { return std::vector<std::uint8_t>(size, 0xFF); }

// A LoROM header's place, 00:FFB0 to 00:FFDF, filled with text.
std::vector<std::uint8_t> withHeader(std::vector<std::uint8_t> bytes) {
  for (std::uint32_t i = 0x7FB0; i < 0x7FE0; ++i) bytes[i] = static_cast<std::uint8_t>('A' + i % 26);
  return bytes;
}

CurrentImage view(std::vector<std::uint8_t>& bytes) {
  return CurrentImage{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
}

TEST(TrimMirrors, CutsWhatTheCartridgeRepeats) {
  const auto a = distinct(MB, 1), b = distinct(MB, 2), c3 = distinct(MB, 3), d = distinct(MB, 4);
  const auto small = distinct(32 * KB, 5), small2 = distinct(32 * KB, 6);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> image;
    std::uint32_t length;
  };
  Case cases[] = {
      {"1 MB under code 0x0B, shown twice", joined({a, a}), MB},
      {"1 MB under code 0x0C, shown four times", joined({a, a, a, a}), MB},
      {"3 MB under code 0x0C, its last megabyte repeated", joined({a, b, c3, c3}), 3 * MB},
      {"a full 4 MB ROM", joined({a, b, c3, d}), 4 * MB},
      {"1.5 x 32 KB, the last half repeated", joined({small, distinct(16 * KB, 7), distinct(16 * KB, 7)}),
       48 * KB},
      {"the halves differ in their last byte only",
       [&] {
         auto twice = joined({small, small});
         twice.back() ^= 1;
         return twice;
       }(),
       64 * KB},
      {"the lower half repeats inside itself only", joined({small, small, small2, distinct(32 * KB, 8)}),
       128 * KB},
      // Padding and an empty chip are what the cartridge holds, not mirrors.
      {"4 MB whose upper 2 MB is 0xFF padding", joined({a, b, padding(2 * MB)}), 4 * MB},
      {"1 MB of 0xFF apart from its header", withHeader(padding(MB)), MB},
      {"an empty chip", padding(MB), MB},
      {"zeros", std::vector<std::uint8_t>(64 * KB, 0x00), 64 * KB},
      {"1 MB with 0xFF padding, shown twice", joined({a, padding(MB), a, padding(MB)}), 2 * MB},
  };
  for (Case& c : cases) {
    EXPECT_EQ(TrimMirrors(view(c.image)), c.length) << c.what;
  }
}

TEST(MirrorLength, HalvesWhileTheHalvesAreEqual) {
  auto bytes = joined({distinct(KB, 9), distinct(KB, 9), distinct(2 * KB, 10)});
  const CurrentImage image = view(bytes);
  EXPECT_EQ(MirrorLength(image, 0, 2 * KB), KB);
  EXPECT_EQ(MirrorLength(image, 0, 4 * KB), 4 * KB);
  EXPECT_EQ(MirrorLength(image, 2 * KB, 2 * KB), 2 * KB);
  EXPECT_EQ(MirrorLength(image, 5, 1), 1u) << "a 1-byte region";
  EXPECT_EQ(MirrorLength(image, 5, 0), 0u) << "an empty region";
  auto uniform = std::vector<std::uint8_t>(4 * KB, 0xFF);
  EXPECT_EQ(MirrorLength(view(uniform), 0, 4 * KB), 4 * KB) << "bytes all the same";
  EXPECT_EQ(MirrorLength(view(uniform), 0, 2), 2u) << "two equal bytes";
}

TEST(ImageSum, AddsEveryByteOfTheImageAsUnsignedAndNoMore) {
  std::vector<std::uint8_t> bytes(1000, 0xFF);
  bytes[0] = 0x80;
  bytes.push_back(0x77);  // beyond the image
  CurrentImage image{bytes.data(), 1000};
  EXPECT_EQ(ImageSum(image), 999u * 0xFF + 0x80);
}

TEST(GroupThousands, PutsACommaBeforeEachGroupOfThreeWithADigitLeft) {
  const std::pair<const char*, const char*> cases[] = {
      {"8", "8"}, {"64", "64"}, {"512", "512"}, {"1024", "1,024"}, {"8192", "8,192"},
      {"65536", "65,536"}, {"131072", "131,072"}, {"1048576", "1,048,576"}, {"", ""},
  };
  for (const auto& [digits, grouped] : cases) EXPECT_EQ(GroupThousands(digits), grouped) << digits;
}

}  // namespace
}  // namespace decanter
