// The image a reader has just copied, and what is worked out from it before
// it is written: its byte sum for the header checksum, the length without
// the repetitions a cartridge shows when its ROM is smaller than the space
// its size code claims, and the size line's number.
#pragma once

#include <cstdint>
#include <string>

namespace decanter {

struct CurrentImage {
  std::uint8_t* buffer = nullptr;  // one of the readers' static buffers
  std::uint32_t size = 0;          // bytes, as the header's size code says
};

// The sum of the image's bytes, unsigned, modulo 2^32; the header checksum
// holds its low 16 bits.
std::uint32_t ImageSum(const CurrentImage& image);

// The length of the region [start, start + n) after halving it for as long
// as its two halves are equal. A region whose bytes are all the same is
// never halved. 1 byte gives 1, 0 bytes give 0.
std::uint32_t MirrorLength(const CurrentImage& image, std::uint32_t start, std::uint32_t n);

// The image's length without its mirrored repetitions: the whole image is
// halved while its halves repeat, and the upper half of what is left is
// halved again on its own, so that a ROM of 1.5 or 3 times a power of two,
// whose last part the cartridge repeats, keeps its real length.
std::uint32_t TrimMirrors(const CurrentImage& image);

// A decimal number text with "," between groups of three digits from the
// right: "65536" becomes "65,536".
std::string GroupThousands(const std::string& digits);

}  // namespace decanter
