// ROM files as a user might hand them to -wf: the loader, the header scorer
// and the 4 MB mirroring.
//
// The first byte picks what the rest of the input is:
//   0-191   a ROM file, loaded without mirroring, then handed out in chunks
//           as the flash write and the verify take it;
//   192-239 a made-up image for the header scorer: 3 bytes of image size
//           (little-endian, taken modulo 4 MB + 1), then the 80 bytes of the
//           LoROM header place and the 80 of the HiROM one;
//   240-247 mirrorImage on its own: 3 bytes of the length read
//           (little-endian, up to twice 4 MB on purpose), then the start of
//           the data;
//   248-255 a ROM file loaded with mirroring.
// A mirrored image is 4 MB of memory work, a hundred times the cost of a
// small load under the sanitizers, so only 16 of the 256 first bytes mirror, and
// the scorer sees images of every size up to 4 MB without one being built.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "romwright/image/header_score.h"
#include "romwright/image/rom_image.h"

namespace {

using fuzzing::expectThat;
using namespace romwright;

constexpr std::size_t kSizeFieldBytes = 3;

std::uint32_t readU24(const std::uint8_t* data) {
  return data[0] | (std::uint32_t{data[1]} << 8) | (std::uint32_t{data[2]} << 16);
}

bool knownMapMode(MapMode mode) { return mode == MapMode::LoRom || mode == MapMode::HiRom; }

bool knownSaveRamSize(std::int32_t kb) { return kb == 0 || kb == 2 || kb == 8 || kb == 32; }

void checkClass(const RomImage& image) {
  expectThat(knownMapMode(image.mapMode), "LoROM or HiROM");
  expectThat(knownSaveRamSize(image.sramKb), "sramKb is 0, 2, 8 or 32");
  const ImageClass found = classifyImage(image.data.data(), image.size);
  expectThat(found.mapMode == image.mapMode && found.sramKb == image.sramKb,
             "the image is classified as it is held");
}

// The file's data without its copier header, as the loader should keep it.
struct FileData {
  bool copierHeader;
  const std::uint8_t* bytes;
  std::size_t length;
};
FileData dataOf(const std::uint8_t* file, std::size_t length) {
  const bool header = (length & 0x200) != 0;
  const std::size_t skip = header ? kCopierHeaderSize : 0;
  return {header, file + skip, length - skip};
}

void loadPlain(const std::uint8_t* file, std::size_t length) {
  RomImage image;
  const bool ok = loadRomBytes(file, length, false, image, cartlink::silentReporter());
  const FileData expected = dataOf(file, length);
  expectThat(ok == (expected.length <= kMaxImageSize), "only more than 4 MB of data is refused");
  if (!ok) return;
  expectThat(image.hadCopierHeader == (expected.copierHeader ? 1 : 0),
             "bit 9 of the length alone says copier header");
  expectThat(image.size == expected.length && image.data.size() == image.size,
             "an image without mirroring holds the file's data length");
  expectThat(image.size == 0 || std::memcmp(image.data.data(), expected.bytes, image.size) == 0,
             "the data is kept as read");
  expectThat(image.mirrored == 0 && image.cursor == 0, "a fresh image, not mirrored");
  checkClass(image);

  // The hand-out covers every byte once, in order, in chunkCount chunks.
  std::vector<std::uint8_t> chunk(kImageChunkSize, kBlankByte);
  startHandOut(image);
  const std::uint32_t chunks = chunkCount(image);
  expectThat(chunks >= 1 && std::uint64_t{chunks} * kImageChunkSize >= image.size,
             "chunkCount covers the image");
  for (std::uint32_t n = 0; n < chunks; ++n) {
    const std::uint32_t at = image.cursor;
    takeChunk(image, chunk.data());
    const std::uint32_t count = image.cursor - at;
    expectThat(count <= kImageChunkSize, "a chunk is at most 32 KB");
    expectThat(count == 0 || std::memcmp(chunk.data(), image.data.data() + at, count) == 0,
               "a chunk holds the image bytes at the cursor");
  }
  expectThat(image.cursor == image.size, "the hand-out reaches the end");
}

void loadMirrored(const std::uint8_t* file, std::size_t length) {
  RomImage image;
  const bool ok = loadRomBytes(file, length, true, image, cartlink::silentReporter());
  const FileData expected = dataOf(file, length);
  expectThat(ok == (expected.length <= kMaxImageSize), "only more than 4 MB of data is refused");
  if (!ok) return;
  expectThat(image.size == kMaxImageSize && image.data.size() == kMaxImageSize,
             "a mirrored image is 4 MB");
  expectThat(image.mirrored == 1, "a mirrored image says so");
  expectThat(
      expected.length == 0 || std::memcmp(image.data.data(), expected.bytes, expected.length) == 0,
      "mirroring keeps the data read");
  checkClass(image);
}

void checkScores(const std::uint8_t* image, std::uint32_t size) {
  const int lo = scoreLoRomHeader(image, size);
  const int hi = scoreHiRomHeader(image, size);
  const bool holdsLo = size >= kLoRomHeaderArea + kHeaderAreaSize;
  const bool holdsHi = size >= kHiRomHeaderArea + kHeaderAreaSize;
  expectThat((lo == kNoHeaderScore) == !holdsLo,
             "no LoROM score exactly when the place is cut off");
  expectThat((hi == kNoHeaderScore) == !holdsHi,
             "no HiROM score exactly when the place is cut off");

  const ImageClass found = classifyImage(image, size);
  expectThat(knownSaveRamSize(found.sramKb), "sramKb is 0, 2, 8 or 32");
  if (!holdsLo) {
    expectThat(found.mapMode == MapMode::LoRom && found.sramKb == 0,
               "too short for a header: LoROM, no save RAM");
    return;
  }
  const bool hiRom = holdsHi && hi > lo;
  expectThat(found.mapMode == (hiRom ? MapMode::HiRom : MapMode::LoRom),
             "HiROM only on a better HiROM score, a tie is LoROM");
  const std::uint8_t* chosen = image + (hiRom ? kHiRomHeaderArea : kLoRomHeaderArea);
  expectThat(found.sramKb == saveRamKbFromHeader(chosen), "save RAM from the chosen place");
}

// The scorer reads only the two header places of an image of the given size,
// so the image needs no more than those places filled in. It ends where a
// 4 MB buffer ends: a read past the image's end leaves the allocation and
// the address sanitizer reports it.
void scoreMadeUpImage(const std::uint8_t* data, std::size_t length) {
  static std::vector<std::uint8_t> arena(kMaxImageSize, kBlankByte);
  std::uint8_t field[kSizeFieldBytes] = {0, 0, 0};
  std::memcpy(field, data, std::min(length, kSizeFieldBytes));
  const std::uint32_t size = readU24(field) % (kMaxImageSize + 1);
  const std::uint8_t* areas = data + std::min(length, kSizeFieldBytes);
  const std::size_t areaBytes = length - std::min(length, kSizeFieldBytes);

  std::uint8_t* image = arena.data() + (kMaxImageSize - size);
  const std::uint32_t places[2] = {kLoRomHeaderArea, kHiRomHeaderArea};
  for (std::size_t p = 0; p < 2; ++p) {
    const std::size_t from = p * kHeaderAreaSize;
    if (size < places[p] + kHeaderAreaSize || from >= areaBytes) continue;
    std::memcpy(image + places[p], areas + from,
                std::min<std::size_t>(kHeaderAreaSize, areaBytes - from));
  }
  checkScores(image, size);
  // Blank again, so the buffer is all 0xFF outside the places for the next
  // input, whatever its size.
  for (std::uint32_t place : places) {
    if (size >= place + kHeaderAreaSize) std::memset(image + place, kBlankByte, kHeaderAreaSize);
  }
}

void mirrorOnItsOwn(const std::uint8_t* data, std::size_t length) {
  // Kept across inputs: mirroring a buffer that is already 4 MB allocates
  // nothing, which is most of what makes this mode affordable.
  static RomImage image;
  static std::vector<std::uint8_t> source(kMaxImageSize);
  std::uint8_t field[kSizeFieldBytes] = {0, 0, 0};
  std::memcpy(field, data, std::min(length, kSizeFieldBytes));
  const std::uint32_t bytesRead = readU24(field) % (2 * kMaxImageSize);
  const std::uint8_t* start = data + std::min(length, kSizeFieldBytes);
  const std::size_t startBytes = length - std::min(length, kSizeFieldBytes);

  // The data read: the input's bytes, then a fixed pattern, so that a run
  // does not depend on what an earlier input left in the buffers.
  const std::uint32_t kept = std::min(bytesRead, kMaxImageSize);
  const std::size_t given = std::min<std::size_t>(startBytes, kept);
  if (given > 0) std::memcpy(source.data(), start, given);
  std::fill(source.begin() + static_cast<std::ptrdiff_t>(given),
            source.begin() + static_cast<std::ptrdiff_t>(kept), std::uint8_t{0xA5});
  image.data.resize(kMaxImageSize);
  std::memcpy(image.data.data(), source.data(), kept);
  image.size = kMaxImageSize;

  mirrorImage(image, bytesRead);
  expectThat(image.data.size() == kMaxImageSize, "mirroring leaves 4 MB");
  expectThat(kept == 0 || std::memcmp(image.data.data(), source.data(), kept) == 0,
             "mirroring keeps the data read");
  // A length without bits from 32 KB up repeats nothing: blank from there on.
  if ((kept & ~(kImageChunkSize - 1)) == 0 && kept < kMaxImageSize) {
    expectThat(image.data[kept] == kBlankByte && image.data.back() == kBlankByte,
               "below 32 KB nothing is repeated");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::uint8_t* rest = data + 1;
  const std::size_t restSize = size - 1;
  if (mode < 192) {
    loadPlain(rest, restSize);
  } else if (mode < 240) {
    scoreMadeUpImage(rest, restSize);
  } else if (mode < 248) {
    mirrorOnItsOwn(rest, restSize);
  } else {
    loadMirrored(rest, restSize);
  }
  return 0;
}
