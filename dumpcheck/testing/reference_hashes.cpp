/*
 * Works out a file's digests without the code under test. The CRC-32 comes from a plain bit loop,
 * and the other three from the system: Windows CNG, or the md5sum, sha1sum and sha256sum tools.
 * referenceHashesOf writes the bytes to a temporary file first, so both paths start from a file.
 */
#include "dumpcheck/testing/reference_hashes.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#endif

#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/testing/program_run.h"

namespace dumpcheck::testing {
namespace {

#ifdef _WIN32
// Windows has no coreutils; its own cryptography (CNG) computes the digest
// instead, as lower-case hex.
std::string systemDigest(const wchar_t* algorithm, const std::vector<std::uint8_t>& bytes) {
  BCRYPT_ALG_HANDLE provider = nullptr;
  // Any failure gives an empty string, which then differs from any digest it is compared with.
  if (BCryptOpenAlgorithmProvider(&provider, algorithm, nullptr, 0) != 0) return "";
  DWORD length = 0, got = 0;
  BCryptGetProperty(provider, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length), sizeof length, &got, 0);
  std::vector<UCHAR> digest(length);
  // BCryptHash takes a non-const input pointer, hence the copy.
  std::vector<UCHAR> input(bytes.begin(), bytes.end());
  const bool ok = BCryptHash(provider, nullptr, 0, input.data(), static_cast<ULONG>(input.size()),
                             digest.data(), length) == 0;
  BCryptCloseAlgorithmProvider(provider, 0);
  if (!ok) return "";
  std::string hex;
  char two[3];
  for (UCHAR b : digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}
#else
// The first word of "sha1sum FILE"'s output.
std::string coreutilsDigest(const std::string& tool, const std::string& path) {
  auto run = platform::testing::runProgram({"/usr/bin/" + tool, path});
  // The tools print the digest, a space and the path. An empty output gives an empty string.
  return run.out.substr(0, run.out.find(' '));
}
#endif

}  // namespace

std::uint32_t bitwiseCrc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    c ^= data[i];
    // This is the reflected form: each byte's bits are taken lowest first, and 0xEDB88320 is the
    // IEEE polynomial bit-reversed. The all-ones start and the final inversion give the same
    // CRC-32 as zip.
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
#ifdef _WIN32
  r.md5 = systemDigest(BCRYPT_MD5_ALGORITHM, bytes);
  r.sha1 = systemDigest(BCRYPT_SHA1_ALGORITHM, bytes);
  r.sha256 = systemDigest(BCRYPT_SHA256_ALGORITHM, bytes);
#else
  r.md5 = coreutilsDigest("md5sum", path);
  r.sha1 = coreutilsDigest("sha1sum", path);
  r.sha256 = coreutilsDigest("sha256sum", path);
#endif
  return r;
}

ReferenceHashes referenceHashesOf(const std::vector<std::uint8_t>& bytes) {
  platform::testing::TempDir dir;
  platform::testing::writeWholeFile(dir.file("bytes"), bytes);
  return referenceHashes(dir.file("bytes"));
}

}  // namespace dumpcheck::testing
