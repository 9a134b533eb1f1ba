#include "romwright/cart/dump.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cartlink/cartlink.h"
#include "platform/stop_signal.h"
#include "romwright/cart/rom_window.h"

namespace romwright {
namespace {

constexpr int kChunkKb = 32;

bool isCheckPoint(int chunkStartKb) {
  return std::find(std::begin(kDumpCheckPointsKb), std::end(kDumpCheckPointsKb), chunkStartKb) !=
         std::end(kDumpCheckPointsKb);
}

// A board answers unconnected address lines with 0x00 or 0xFF, so a position
// holding either in the later chunk tells nothing and counts as agreeing.
bool repeatsFirstChunk(const std::vector<std::uint8_t>& chunk,
                       const std::vector<std::uint8_t>& first) {
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    std::uint8_t b = chunk[i];
    if (b != first[i] && b != 0x00 && b != 0xFF) return false;
  }
  return true;
}

}  // namespace

bool openDumpFile(CartSession& session, files::OutputFile& file, const char* path) {
  if (files::createOutputFile(file, path)) return true;
  // A stop that ended the wait for a FIFO's reader is reported as a stop.
  if (platform::stopSignal() == 0)
    cartlink::report(*session.link, "Reading ROM...\nERROR: Could not open %s\n", path);
  return false;
}

int dumpRom(CartSession& session, const char* path, int limitKb, files::OutputFile* keep,
            std::vector<std::uint8_t>* bytes) {
  cartlink::DeviceLink& link = *session.link;
  files::OutputFile own;
  files::OutputFile& file = keep != nullptr ? *keep : own;
  if (keep == nullptr && !openDumpFile(session, own, path)) return -1;
  cartlink::report(link, "Reading ROM...\n");

  std::vector<std::uint8_t> chunk(cartlink::kChunkSize);
  std::vector<std::uint8_t> first;
  if (limitKb == 0) first.resize(cartlink::kChunkSize);

  cartlink::setControl(link, cartlink::kControlRomSelect);
  // Without a limit the size is found on the way: at most the whole window.
  const std::uint64_t expectedKb =
      limitKb > 0 ? (static_cast<std::uint64_t>(limitKb) + kChunkKb - 1) / kChunkKb * kChunkKb
                  : std::uint64_t{kRomWindowChunks} * kChunkKb;
  cartlink::PhaseReport phase = cartlink::beginPhase(link, cartlink::Phase::Read, expectedKb * 1024);
  int kb = 0;
  bool writeFailed = false;
  for (std::uint32_t n = 0; n < kRomWindowChunks && !link.ioFailed; ++n) {
    cartlink::readBlocks(link, romWindowAddress(session.mapMode, n), cartlink::kChunkBlocks,
                         chunk.data());
    if (link.ioFailed) break;
    kb += kChunkKb;
    if (limitKb == 0) {
      if (n == 0) first = chunk;
      if (isCheckPoint(kb - kChunkKb) && repeatsFirstChunk(chunk, first)) {
        kb -= kChunkKb;
        break;
      }
    }
    if (!files::writeOutputFile(file, chunk.data(), chunk.size())) {
      writeFailed = true;
      break;
    }
    if (bytes != nullptr) bytes->insert(bytes->end(), chunk.begin(), chunk.end());
    cartlink::markPhase(phase, static_cast<std::uint64_t>(kb) * 1024);
    if (limitKb > 0 && kb >= limitKb) break;
  }
  cartlink::setControl(link, cartlink::kControlRest);
  cartlink::endPhase(phase, link.ioFailed || writeFailed ? phase.totalBytes : phase.doneBytes);

  if (link.ioFailed) {
    files::abandonOutputFile(file);
    cartlink::report(link, "\n");
    return -1;
  }
  bool stored = !writeFailed && (keep != nullptr ? files::closeOutputFile(file)
                                                 : files::finishOutputFile(file));
  if (!stored) {
    files::abandonOutputFile(file);
    cartlink::report(link, "\n");
    // A stop that ended the wait for a FIFO's reader is reported as a stop.
    if (!file.stopped && platform::stopSignal() == 0) cartlink::report(link, "ERROR: Could not write %s\n", path);
    return -1;
  }
  cartlink::report(link, "\nRead %d kB\n", kb);
  return kb;
}

bool readRomChunks(CartSession& session, std::uint32_t chunks, std::vector<std::uint8_t>& out) {
  cartlink::DeviceLink& link = *session.link;
  out.assign(std::size_t{chunks} * cartlink::kChunkSize, 0);
  cartlink::setControl(link, cartlink::kControlRomSelect);
  cartlink::PhaseReport phase = cartlink::beginPhase(link, cartlink::Phase::Compare, out.size());
  for (std::uint32_t n = 0; n < chunks && !link.ioFailed; ++n) {
    cartlink::readBlocks(link, romWindowAddress(session.mapMode, n), cartlink::kChunkBlocks,
                         out.data() + std::size_t{n} * cartlink::kChunkSize);
    if (link.ioFailed) break;
    cartlink::markPhase(phase, std::uint64_t{n + 1} * cartlink::kChunkSize);
  }
  cartlink::setControl(link, cartlink::kControlRest);
  if (link.ioFailed) return false;
  cartlink::endPhase(phase);
  return true;
}

}  // namespace romwright
