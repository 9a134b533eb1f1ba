#include "decanter/image.h"

#include <algorithm>
#include <cstring>

namespace decanter {
namespace {

constexpr std::size_t kDigitsPerGroup = 3;

}  // namespace

std::uint32_t ImageSum(const CurrentImage& image) {
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < image.size; ++i) sum += image.buffer[i];
  return sum;
}

std::uint32_t MirrorLength(const CurrentImage& image, std::uint32_t start, std::uint32_t n) {
  // Halves that are equal because every byte is the same (0xFF padding, an
  // empty chip) are data the cartridge holds, not a repetition of it. A
  // region that is not uniform halves into regions that are not either, so
  // one look at the start is enough.
  const std::uint8_t* bytes = image.buffer + start;
  if (n > 0 && std::all_of(bytes, bytes + n, [&](std::uint8_t b) { return b == bytes[0]; })) return n;
  for (;;) {
    const std::uint32_t m = n / 2;
    if (m < 1 || std::memcmp(image.buffer + start, image.buffer + start + m, m) != 0) return n;
    n = m;
  }
}

std::uint32_t TrimMirrors(const CurrentImage& image) {
  const std::uint32_t whole = MirrorLength(image, 0, image.size);
  const std::uint32_t half = whole / 2;
  return half + MirrorLength(image, half, half);
}

std::string GroupThousands(const std::string& digits) {
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const std::size_t left = digits.size() - i;
    if (i > 0 && left % kDigitsPerGroup == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

}  // namespace decanter
