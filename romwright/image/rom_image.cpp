#include "romwright/image/rom_image.h"

#include <algorithm>
#include <cstring>

#include "files/input_file.h"
#include "romwright/image/header_score.h"

namespace romwright {

namespace {

// Bit 9 of a file's length: image data comes in whole kilobytes, so an odd
// half kilobyte is the 512-byte header a backup copier puts in front.
constexpr std::uint64_t kCopierHeaderBit = 0x200;

}  // namespace

bool loadRomFile(const char* path, bool mirror, RomImage& image, const cartlink::Reporter& reporter) {
  // Nothing longer can hold an image the flash takes, with or without a
  // copier header; loadRomBytes tells which.
  std::vector<std::uint8_t> file;
  const files::FileRead read =
      files::readWholeFile(path, std::uint64_t{kMaxImageSize} + kCopierHeaderSize, file);
  if (read.result == files::ReadResult::TooLarge) {
    cartlink::report(reporter, "ERROR: Files larger then 4MB are not supported\n");
    return false;
  }
  if (read.result != files::ReadResult::Ok) {
    cartlink::report(reporter, "ERROR: Could not open %s\n", path);
    return false;
  }
  return loadRomBytes(file.data(), file.size(), mirror, image, reporter);
}

bool loadRomBytes(const std::uint8_t* bytes, std::size_t length, bool mirror, RomImage& image,
                  const cartlink::Reporter& reporter) {
  const bool copierHeader = (length & kCopierHeaderBit) != 0;
  const std::uint64_t dataLength = copierHeader ? length - kCopierHeaderSize : length;
  if (dataLength > kMaxImageSize) {
    cartlink::report(reporter, "ERROR: Files larger then 4MB are not supported\n");
    return false;
  }
  const auto n = static_cast<std::uint32_t>(dataLength);

  RomImage loaded;
  loaded.hadCopierHeader = copierHeader ? 1 : 0;
  loaded.mirrored = mirror ? 1 : 0;
  loaded.dataSize = n;
  loaded.size = mirror ? kMaxImageSize : n;
  loaded.data.assign(loaded.size, kBlankByte);
  std::copy_n(bytes + (copierHeader ? kCopierHeaderSize : 0), n, loaded.data.begin());
  if (mirror) mirrorImage(loaded, n);

  const ImageClass found = classifyImage(loaded.data.data(), loaded.size);
  loaded.mapMode = found.mapMode;
  loaded.sramKb = found.sramKb;
  image = std::move(loaded);
  return true;
}

void mirrorImage(RomImage& image, std::uint32_t bytesRead) {
  if (image.data.size() < kMaxImageSize) image.data.resize(kMaxImageSize, kBlankByte);
  std::uint8_t* data = image.data.data();
  std::uint32_t filled = std::min(bytesRead, kMaxImageSize);
  for (std::uint32_t block = kImageChunkSize; filled + block <= kMaxImageSize; block <<= 1) {
    if ((filled & block) != 0) {
      std::memcpy(data + filled, data + filled - block, block);
      filled += block;
    }
  }
  std::fill(data + filled, data + kMaxImageSize, kBlankByte);
}

void startHandOut(RomImage& image) {
  if (image.size > 0) image.cursor = 0;
}

void takeChunk(RomImage& image, std::uint8_t* chunk) {
  if (image.cursor >= image.size) return;
  const std::uint32_t count = std::min(kImageChunkSize, image.size - image.cursor);
  std::memcpy(chunk, image.data.data() + image.cursor, count);
  image.cursor += count;
}

std::uint32_t chunkCount(const RomImage& image) {
  // Whole kilobytes rounded up, then whole chunks rounded up: the same as
  // rounding the byte count up to chunks.
  const std::uint32_t targetKb = image.size / 1024 + (image.size % 1024 != 0 ? 1 : 0);
  const std::uint32_t chunkKb = kImageChunkSize / 1024;
  return std::max<std::uint32_t>(1, (targetKb + chunkKb - 1) / chunkKb);
}

}  // namespace romwright
