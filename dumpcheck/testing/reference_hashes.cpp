#include "dumpcheck/testing/reference_hashes.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/testing/program_run.h"

namespace dumpcheck::testing {
namespace {

// The first word of "sha1sum FILE"'s output.
std::string coreutilsDigest(const std::string& tool, const std::string& path) {
  auto run = platform::testing::runProgram({"/usr/bin/" + tool, path});
  return run.out.substr(0, run.out.find(' '));
}

}  // namespace

std::uint32_t bitwiseCrc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

ReferenceHashes referenceHashes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ReferenceHashes r;
  r.size = bytes.size();
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", bitwiseCrc32(bytes.data(), bytes.size()));
  r.crc32 = crc;
  r.md5 = coreutilsDigest("md5sum", path);
  r.sha1 = coreutilsDigest("sha1sum", path);
  r.sha256 = coreutilsDigest("sha256sum", path);
  return r;
}

ReferenceHashes referenceHashesOf(const std::vector<std::uint8_t>& bytes) {
  platform::testing::TempDir dir;
  platform::testing::writeWholeFile(dir.file("bytes"), bytes);
  return referenceHashes(dir.file("bytes"));
}

}  // namespace dumpcheck::testing
