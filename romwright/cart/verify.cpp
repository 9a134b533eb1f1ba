#include "romwright/cart/verify.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cartlink/cartlink.h"
#include "romwright/cart/rom_window.h"

namespace romwright {
namespace {

// The end of a verify: its phase, the cartridge back to rest, and the
// verdict line. False when the data differed or the link failed.
bool endVerify(cartlink::DeviceLink& link, cartlink::PhaseReport& phase, bool equal) {
  if (equal && !link.ioFailed) cartlink::endPhase(phase);
  cartlink::setControl(link, cartlink::kControlRest);
  if (link.ioFailed) {
    cartlink::report(link, "\n");
    return false;
  }
  cartlink::report(link, equal ? "\nGOOD\n" : "\nFailed!\n");
  return equal;
}

}  // namespace

bool verifyCartridge(RomImage& image, CartSession& session) {
  cartlink::DeviceLink& link = *session.link;
  cartlink::report(link, "Verifying...\n");
  startHandOut(image);
  const std::uint32_t chunks = std::min(chunkCount(image), kRomWindowChunks);

  std::vector<std::uint8_t> cart(cartlink::kChunkSize);
  // Starts as erased flash, the same bytes the flash write's staging buffer
  // starts with, for the part of a short image's only chunk that it does not fill.
  std::vector<std::uint8_t> expected(cartlink::kChunkSize, kBlankByte);

  cartlink::setControl(link, cartlink::kControlRomSelect);
  cartlink::PhaseReport phase =
      cartlink::beginPhase(link, cartlink::Phase::Verify, std::uint64_t{chunks} * cartlink::kChunkSize);
  bool equal = true;
  for (std::uint32_t n = 0; n < chunks && !link.ioFailed; ++n) {
    cartlink::readBlocks(link, romWindowAddress(session.mapMode, n), cartlink::kChunkBlocks,
                         cart.data());
    if (link.ioFailed) break;
    takeChunk(image, expected.data());
    if (std::memcmp(cart.data(), expected.data(), cart.size()) != 0) {
      cartlink::endPhase(phase);
      cartlink::report(link, "X");
      equal = false;
      break;
    }
    cartlink::markPhase(phase, std::uint64_t{n + 1} * cartlink::kChunkSize);
  }
  return endVerify(link, phase, equal);
}

bool verifyRanges(CartSession& session, const std::uint8_t* want, const std::vector<RomRange>& ranges) {
  cartlink::DeviceLink& link = *session.link;
  cartlink::report(link, "Verifying...\n");
  std::uint64_t total = 0;
  for (const RomRange& range : ranges) total += range.end - range.start;
  std::vector<std::uint8_t> cart(cartlink::kChunkSize);

  cartlink::setControl(link, cartlink::kControlRomSelect);
  cartlink::PhaseReport phase = cartlink::beginPhase(link, cartlink::Phase::Verify, total);
  bool equal = true;
  std::uint64_t done = 0;
  for (const RomRange& range : ranges) {
    for (std::uint32_t offset = range.start; offset < range.end && equal && !link.ioFailed;) {
      // The chunk's blocks lie at consecutive bus addresses; the next chunk
      // may not (a LoROM chunk is a bank of its own).
      constexpr std::uint32_t kChunk = static_cast<std::uint32_t>(cartlink::kChunkSize);
      const std::uint32_t chunkEnd = (offset / kChunk + 1) * kChunk;
      const std::uint32_t end = std::min(range.end, chunkEnd);
      const std::size_t blocks = (end - offset) / cartlink::kBlockSize;
      cartlink::readBlocks(link, romBusAddress(session.mapMode, offset), blocks, cart.data());
      if (link.ioFailed) break;
      if (std::memcmp(cart.data(), want + offset, end - offset) != 0) {
        cartlink::endPhase(phase);
        cartlink::report(link, "X");
        equal = false;
        break;
      }
      done += end - offset;
      cartlink::markPhase(phase, done);
      offset = end;
    }
    if (!equal || link.ioFailed) break;
  }
  return endVerify(link, phase, equal);
}

}  // namespace romwright
