#include "romwright/cart/save_ram.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>

#include "platform/windows_text.h"
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "cartlink/cartlink.h"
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

#ifdef _WIN32
// The C library's calls by their Windows names: the file opened by its wide
// name, in binary.
using FileInfo = struct _stat64;
int openForReading(const char* path) {
  return ::_wopen(platform::widePath(path).c_str(), _O_RDONLY | _O_BINARY);
}
int infoOf(int fd, FileInfo* info) { return ::_fstat64(fd, info); }
int readSome(int fd, std::uint8_t* into, std::size_t count) {
  return ::_read(fd, into, static_cast<unsigned>(count > 0x40000000 ? 0x40000000 : count));
}
void closeFile(int fd) { ::_close(fd); }
#else
using FileInfo = struct stat;
int openForReading(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK); }
int infoOf(int fd, FileInfo* info) { return ::fstat(fd, info); }
ssize_t readSome(int fd, std::uint8_t* into, std::size_t count) { return ::read(fd, into, count); }
void closeFile(int fd) { ::close(fd); }
#endif

// A file's bytes, up to the largest window: a regular file must yield all of
// its bytes up to that point (one that shrinks while read fails); anything
// else readable (a FIFO, a character device) is read to its end. Those are
// read without blocking, waiting for data where a stop request ends the
// wait: the slot is powered meanwhile, and a FIFO whose writer sends
// nothing must not keep it so.
bool readInputFile(const char* path, std::vector<std::uint8_t>& buffer, std::uint32_t& length) {
  int fd = openForReading(path);
  if (fd < 0) return false;
  FileInfo info {};
  bool ok = infoOf(fd, &info) == 0 && !S_ISDIR(info.st_mode);
  bool regular = ok && S_ISREG(info.st_mode);
  std::size_t want = buffer.size();
  if (regular && static_cast<std::uint64_t>(info.st_size) < want)
    want = static_cast<std::size_t>(info.st_size);
  std::size_t got = 0;
  while (ok && got < want) {
    if (!regular && !platform::waitUnlessStopped(fd, platform::WaitFor::Reading)) {
      ok = false;
      break;
    }
    auto n = readSome(fd, buffer.data() + got, want - got);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (ok && regular && got < want) ok = false;
  closeFile(fd);
  if (!ok) return false;
  std::uint64_t size = regular ? static_cast<std::uint64_t>(info.st_size) : got;
  length = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
  return true;
}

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
  // Zero-filled, so the last block sent carries zeros past the file's end.
  std::vector<std::uint8_t> buffer(kLargestWindow, 0x00);
  std::uint32_t length = 0;
  if (!readInputFile(path, buffer, length)) {
    if (platform::stopSignal() == 0) cartlink::report(link, "ERROR: Could not open %s\n", path);
    return false;
  }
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
