#include "romwright/cart/save_ram.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "cartlink/cartlink.h"
#include "files/input_file.h"
#include "files/output_file.h"
#include "platform/stop_signal.h"
#include "romwright/cart/reread.h"

namespace romwright {
namespace {

// The larger of the flash tool's two save RAM windows (LoROM's 32 KB).
constexpr std::uint32_t kLargestWindow = std::max(snes::layoutOf(MapMode::LoRom).saveRamBankSpan,
                                                  snes::layoutOf(MapMode::HiRom).saveRamBankSpan);
// Save RAM chips come no smaller than 2 KB; below that the halving stops.
constexpr std::uint32_t kSmallestSaveRam = 2048;

}  // namespace

SaveRamWindow saveRamWindow(MapMode mode) {
  // A flash cartridge fits the save RAM of one bank's window: 8 KB at
  // 30:6000 for HiROM, up to 32 KB at 70:0000 for LoROM.
  const snes::CartLayout& layout = snes::layoutOf(mode);
  return {layout.saveRamFirst, layout.saveRamBankSpan, layout.saveRamControl};
}

bool openSaveFile(CartSession& session, files::OutputFile& file, const char* path) {
  if (files::createOutputFile(file, path)) return true;
  // A stop that ended the wait for a FIFO's reader is reported as a stop.
  if (platform::stopSignal() == 0)
    cartlink::report(*session.link, "Reading Save RAM...\nERROR: Could not open %s\n", path);
  return false;
}

bool readSaveRam(CartSession& session, const char* path, SaveRamCheck* check,
                 files::OutputFile* opened) {
  cartlink::DeviceLink& link = *session.link;
  files::OutputFile own;
  files::OutputFile& file = opened != nullptr ? *opened : own;
  if (opened == nullptr && !openSaveFile(session, own, path)) return false;
  cartlink::report(link, "Reading Save RAM...\n");
  SaveRamWindow window = saveRamWindow(session.mapMode);
  std::vector<std::uint8_t> buffer(kLargestWindow);
  cartlink::setControl(link, window.control);
  cartlink::readBlocks(link, window.first, window.length / cartlink::kBlockSize, buffer.data());
  cartlink::setControl(link, cartlink::kControlRest);
  if (link.ioFailed) return false;
  if (check != nullptr && check->rereads >= 0) {
    std::vector<std::uint8_t> first(buffer.begin(), buffer.begin() + window.length);
    check->votes = voteSaveRam(session, first, check->rereads);
    if (!dumpcheck::settled(*check->votes)) return false;
    std::copy(first.begin(), first.end(), buffer.begin());
  }

  // A smaller chip repeats through the window, so its first half equals its
  // second; only the start of the buffer is compared.
  std::uint32_t size = window.length;
  while (size > kSmallestSaveRam &&
         std::memcmp(buffer.data(), buffer.data() + size / 2, size / 2) == 0)
    size /= 2;

  if (!files::writeOutputFile(file, buffer.data(), size) || !files::finishOutputFile(file)) {
    // A stop that ended the wait for a reader is reported as a stop.
    if (!file.stopped && platform::stopSignal() == 0) cartlink::report(link, "ERROR: Could not write %s\n", path);
    return false;
  }
  cartlink::report(link, "Read %d Bytes\n", static_cast<int>(size));
  if (check != nullptr && check->keepBytes) check->bytes.assign(buffer.begin(), buffer.begin() + size);
  return true;
}

bool writeSaveRam(const char* path, CartSession& session) {
  cartlink::DeviceLink& link = *session.link;
  cartlink::report(link, "Writing Save RAM...\n");
  std::vector<std::uint8_t> buffer;
  // A FIFO or device is waited on without blocking: the slot is powered
  // meanwhile, and a writer that sends nothing must not keep it so.
  files::FileRead read = files::readFileStart(path, kLargestWindow, buffer);
  if (read.result != files::ReadResult::Ok) {
    if (platform::stopSignal() == 0) cartlink::report(link, "ERROR: Could not open %s\n", path);
    return false;
  }
  // Zero-filled, so the last block sent carries zeros past the file's end.
  buffer.resize(kLargestWindow, 0x00);
  const std::uint32_t length =
      read.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(read.size);
  constexpr auto kBlock = static_cast<std::uint32_t>(cartlink::kBlockSize);
  std::uint32_t count =
      length >= kLargestWindow ? kLargestWindow : (length + kBlock - 1) / kBlock * kBlock;
  SaveRamWindow window = saveRamWindow(session.mapMode);
  if (count > window.length) count = window.length;

  cartlink::setControl(link, window.control);
  for (std::uint32_t offset = 0; offset < count && !link.ioFailed;
       offset += cartlink::kBlockSize)
    cartlink::writeBlock(link, window.first + offset, buffer.data() + offset);
  cartlink::setControl(link, cartlink::kControlRest);
  if (link.ioFailed) return false;
  cartlink::report(link, "Wrote %d Bytes\n", static_cast<int>(count));
  return true;
}

bool clearSaveRam(CartSession& session) {
  cartlink::DeviceLink& link = *session.link;
  const std::vector<std::uint8_t> zeros(cartlink::kBlockSize, 0x00);
  SaveRamWindow window = saveRamWindow(session.mapMode);
  cartlink::setControl(link, window.control);
  for (std::uint32_t offset = 0; offset < window.length && !link.ioFailed;
       offset += cartlink::kBlockSize)
    cartlink::writeBlock(link, window.first + offset, zeros.data());
  cartlink::setControl(link, cartlink::kControlRest);
  return !link.ioFailed;
}

}  // namespace romwright
