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
namespace {

using Status = std::array<std::uint8_t, cartlink::kChunkBlocks>;

// The blocks go out back to back and their status bytes come back in one
// read: a single round trip per batch. False when the link failed.
bool sendBatch(cartlink::DeviceLink& link, const cartlink::BusAddress* addresses,
               const std::uint8_t* const* data, std::size_t count, Status& status) {
  for (std::size_t j = 0; j < count && !link.ioFailed; ++j) cartlink::flashBlock(link, addresses[j], data[j]);
  cartlink::receive(link, status.data(), count);
  return !link.ioFailed;
}

// After the batch's mark: the status characters of its failed blocks, and
// the verdict. True when every block took.
bool reportBatch(cartlink::PhaseReport& phase, const Status& status, std::size_t count) {
  bool failed = false;
  for (std::size_t j = 0; j < count; ++j) failed = failed || status[j] != cartlink::kFlashBlockOk;
  if (!failed) return true;
  cartlink::endPhase(phase);
  for (std::size_t j = 0; j < count; ++j) {
    if (status[j] == cartlink::kFlashBlockOk) continue;
    // A board's status byte may be any byte: one that is no printable
    // character is shown as its value.
    const char shown = static_cast<char>(status[j]);
    cartlink::report(*phase.link, "%s", files::terminalSafe(std::string_view(&shown, 1)).c_str());
  }
  cartlink::report(*phase.link, "\nFailed!\n");
  return false;
}

// "Flash Write..." and the programming phase of total bytes; start is the
// link's clock as the phase begins, for printDone.
cartlink::PhaseReport beginProgramming(cartlink::DeviceLink& link, std::uint64_t total, std::uint64_t& start) {
  cartlink::reportNow(link, "Flash Write...\n");
  start = cartlink::ticksMs(link);
  return cartlink::beginPhase(link, cartlink::Phase::Program, total);
}

void printDone(cartlink::DeviceLink& link, std::uint64_t start) {
  cartlink::report(link, "\nDone! %d Seconds\n\n", static_cast<int>((cartlink::ticksMs(link) - start) / 1000));
}

}  // namespace

bool programFlash(CartSession& session, RomImage& image) {
  cartlink::DeviceLink& link = *session.link;
  if (link.ioFailed) return false;
  const std::uint32_t chunks = std::min(chunkCount(image), kRomWindowChunks);
  // Erased flash where a short image leaves its only chunk unfilled: the
  // verify's comparison buffer starts the same way.
  std::vector<std::uint8_t> staging(cartlink::kChunkSize, kBlankByte);
  Status status{};
  std::array<cartlink::BusAddress, cartlink::kChunkBlocks> addresses{};
  std::array<const std::uint8_t*, cartlink::kChunkBlocks> data{};

  std::uint64_t start = 0;
  cartlink::PhaseReport phase = beginProgramming(link, std::uint64_t{chunks} * cartlink::kChunkSize, start);
  startHandOut(image);
  for (std::uint32_t k = 0; k < chunks; ++k) {
    const cartlink::BusAddress chunkAddress = romWindowAddress(session.mapMode, k);
    takeChunk(image, staging.data());
    for (std::size_t j = 0; j < cartlink::kChunkBlocks; ++j) {
      addresses[j] = chunkAddress + static_cast<cartlink::BusAddress>(j * cartlink::kBlockSize);
      data[j] = staging.data() + j * cartlink::kBlockSize;
    }
    if (!sendBatch(link, addresses.data(), data.data(), cartlink::kChunkBlocks, status)) return false;
    cartlink::markPhase(phase, std::uint64_t{k + 1} * cartlink::kChunkSize);
    if (!reportBatch(phase, status, cartlink::kChunkBlocks)) return false;
  }
  cartlink::endPhase(phase);
  printDone(link, start);
  return true;
}

bool programBlocks(CartSession& session, const std::uint8_t* flash,
                   const std::vector<std::uint32_t>& blockOffsets) {
  cartlink::DeviceLink& link = *session.link;
  if (link.ioFailed) return false;
  Status status{};
  std::array<cartlink::BusAddress, cartlink::kChunkBlocks> addresses{};
  std::array<const std::uint8_t*, cartlink::kChunkBlocks> data{};

  std::uint64_t start = 0;
  cartlink::PhaseReport phase =
      beginProgramming(link, std::uint64_t{blockOffsets.size()} * cartlink::kBlockSize, start);
  for (std::size_t first = 0; first < blockOffsets.size(); first += cartlink::kChunkBlocks) {
    const std::size_t count = std::min(cartlink::kChunkBlocks, blockOffsets.size() - first);
    for (std::size_t j = 0; j < count; ++j) {
      const std::uint32_t offset = blockOffsets[first + j];
      addresses[j] = romBusAddress(session.mapMode, offset);
      data[j] = flash + offset;
    }
    if (!sendBatch(link, addresses.data(), data.data(), count, status)) return false;
    cartlink::markPhase(phase, std::uint64_t{first + count} * cartlink::kBlockSize);
    if (!reportBatch(phase, status, count)) return false;
  }
  cartlink::endPhase(phase);
  printDone(link, start);
  return true;
}

}  // namespace romwright
