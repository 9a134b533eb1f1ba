// Digests of a file worked out apart from the code under test: the CRC-32
// bit by bit, and MD5, SHA-1 and SHA-256 by the system's coreutils.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dumpcheck::testing {

struct ReferenceHashes {
  std::uint64_t size = 0;
  std::string crc32;   // 8 lower-case hex digits
  std::string md5;     // lower-case hex
  std::string sha1;
  std::string sha256;
};

std::uint32_t bitwiseCrc32(const std::uint8_t* data, std::size_t size);
ReferenceHashes referenceHashes(const std::string& path);
ReferenceHashes referenceHashesOf(const std::vector<std::uint8_t>& bytes);

}  // namespace dumpcheck::testing
