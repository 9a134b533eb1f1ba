#include "dumpcheck/hashes.h"

#include <gcrypt.h>

#include <cstdio>
#include <cstring>

namespace dumpcheck {
namespace {

// The library must be initialised once before its first use. Only message
// digests are taken, so no secure memory pool is set up.
bool libraryReady() {
  static const bool ready = [] {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return true;
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ready;
}

gcry_md_hd_t handleOf(const Hasher& hasher) { return static_cast<gcry_md_hd_t>(hasher.handle); }

}  // namespace

Hasher::Hasher() {
  gcry_md_hd_t h = nullptr;
  if (!libraryReady() || gcry_md_open(&h, GCRY_MD_CRC32, 0) != 0 ||
      gcry_md_enable(h, GCRY_MD_MD5) != 0 || gcry_md_enable(h, GCRY_MD_SHA1) != 0 ||
      gcry_md_enable(h, GCRY_MD_SHA256) != 0) {
    if (h != nullptr) gcry_md_close(h);
    failed = true;
    return;
  }
  handle = h;
}

Hasher::~Hasher() {
  if (handle != nullptr) gcry_md_close(handleOf(*this));
}

void addBytes(Hasher& hasher, const std::uint8_t* bytes, std::size_t count) {
  if (hasher.failed || count == 0) return;
  gcry_md_write(handleOf(hasher), bytes, count);
  hasher.size += count;
}

bool finishHashes(Hasher& hasher, FileHashes& out) {
  if (hasher.failed) return false;
  gcry_md_hd_t h = handleOf(hasher);
  gcry_md_final(h);
  out.size = hasher.size;
  // The library gives the CRC as 4 bytes, most significant first.
  const unsigned char* crc = gcry_md_read(h, GCRY_MD_CRC32);
  out.crc32 = std::uint32_t{crc[0]} << 24 | std::uint32_t{crc[1]} << 16 |
              std::uint32_t{crc[2]} << 8 | std::uint32_t{crc[3]};
  std::memcpy(out.md5.data(), gcry_md_read(h, GCRY_MD_MD5), out.md5.size());
  std::memcpy(out.sha1.data(), gcry_md_read(h, GCRY_MD_SHA1), out.sha1.size());
  std::memcpy(out.sha256.data(), gcry_md_read(h, GCRY_MD_SHA256), out.sha256.size());
  return true;
}

bool hashBytes(const std::uint8_t* bytes, std::size_t count, FileHashes& out) {
  Hasher hasher;
  addBytes(hasher, bytes, count);
  return finishHashes(hasher, out);
}

std::uint32_t crc32Of(const std::uint8_t* bytes, std::size_t count) {
  unsigned char crc[4] = {};
  // A library too old for this build: the CRC stays 0, so that a file's
  // check fails loudly instead of passing.
  if (!libraryReady()) return 0;
  gcry_md_hash_buffer(GCRY_MD_CRC32, crc, bytes, count);
  return std::uint32_t{crc[0]} << 24 | std::uint32_t{crc[1]} << 16 | std::uint32_t{crc[2]} << 8 |
         std::uint32_t{crc[3]};
}

std::string hexText(const std::uint8_t* bytes, std::size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(count * 2, '0');
  for (std::size_t i = 0; i < count; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return text;
}

std::string crcText(std::uint32_t crc) {
  char buffer[9];
  std::snprintf(buffer, sizeof buffer, "%08x", crc);
  return buffer;
}

}  // namespace dumpcheck
