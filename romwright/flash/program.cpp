#include "romwright/flash/program.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <vector>

#include "cartlink/cartlink.h"
#include "files/terminal_text.h"
#include "romwright/cart/rom_window.h"

namespace romwright {

bool programFlash(CartSession& session, RomImage& image) {
  cartlink::DeviceLink& link = *session.link;
  if (link.ioFailed) return false;
  const std::uint32_t chunks = std::min(chunkCount(image), kRomWindowChunks);
  // Erased flash where a short image leaves its only chunk unfilled: the
  // verify's comparison buffer starts the same way.
  std::vector<std::uint8_t> staging(cartlink::kChunkSize, kBlankByte);
  std::array<std::uint8_t, cartlink::kChunkBlocks> status{};

  std::printf("Flash Write...\n");
  std::fflush(stdout);
  const std::uint64_t start = cartlink::ticksMs(link);
  startHandOut(image);
  for (std::uint32_t k = 0; k < chunks; ++k) {
    const cartlink::BusAddress chunkAddress = romWindowAddress(session.mapMode, k);
    takeChunk(image, staging.data());
    // The blocks go out back to back and their status bytes come back in
    // one read: a single round trip per chunk.
    for (std::size_t j = 0; j < cartlink::kChunkBlocks && !link.ioFailed; ++j) {
      cartlink::flashBlock(
          link, chunkAddress + static_cast<cartlink::BusAddress>(j * cartlink::kBlockSize),
          staging.data() + j * cartlink::kBlockSize);
    }
    cartlink::receive(link, status.data(), status.size());
    if (link.ioFailed) return false;

    std::printf(".");
    bool failed = false;
    for (std::uint8_t s : status) {
      if (s == cartlink::kFlashBlockOk) continue;
      // A board's status byte may be any byte: one that is no printable
      // character is shown as its value.
      const char shown = static_cast<char>(s);
      std::printf("%s", files::terminalSafe(std::string_view(&shown, 1)).c_str());
      failed = true;
    }
    std::fflush(stdout);
    if (failed) {
      std::printf("\nFailed!\n");
      return false;
    }
  }
  std::printf("\nDone! %d Seconds\n\n", static_cast<int>((cartlink::ticksMs(link) - start) / 1000));
  return true;
}

}  // namespace romwright
