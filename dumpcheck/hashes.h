// The digests a dump is known by in the preservation databases: size,
// CRC-32, MD5, SHA-1 and SHA-256, all taken in one pass over the bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace dumpcheck {

struct FileHashes {
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;  // IEEE 802.3, as zip and the DAT files give it
  std::array<std::uint8_t, 16> md5{};
  std::array<std::uint8_t, 20> sha1{};
  std::array<std::uint8_t, 32> sha256{};
};

// Feeds bytes to all four digests at once. The digest library's handle is
// owned by the record and released with it.
struct Hasher {
  void* handle = nullptr;  // the library's digest context
  std::uint64_t size = 0;
  bool failed = false;     // the library could not be set up: no digests

  Hasher();
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
};

void addBytes(Hasher& hasher, const std::uint8_t* bytes, std::size_t count);
// The digests of everything added; false when the library failed.
bool finishHashes(Hasher& hasher, FileHashes& out);
// One buffer, start to end.
bool hashBytes(const std::uint8_t* bytes, std::size_t count, FileHashes& out);

// CRC-32 alone, for the checks of the virtual cartridge file.
std::uint32_t crc32Of(const std::uint8_t* bytes, std::size_t count);

// Lower-case hex, two digits a byte, as the DAT files mostly write them.
std::string hexText(const std::uint8_t* bytes, std::size_t count);
template <std::size_t N>
std::string hexText(const std::array<std::uint8_t, N>& bytes) {
  return hexText(bytes.data(), N);
}
std::string crcText(std::uint32_t crc);  // 8 lower-case hex digits

}  // namespace dumpcheck
