#include "platform/libftdi_library.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "platform/shared_library.h"

namespace platform {
namespace {

FtdiDriver& driverOf(void* state) { return *static_cast<FtdiDriver*>(state); }
ftdi_context* contextOf(FtHandle handle) { return static_cast<ftdi_context*>(handle); }

std::string boardText(const char* description) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", static_cast<unsigned>(kBoardUsbVendor),
                static_cast<unsigned>(kBoardUsbProduct));
  return std::string("board \"") + description + "\" (" + ids + ")";
}

std::string libraryError(const FtdiLibrary& library, ftdi_context* ftdi, int result) {
  const char* text = library.errorString(ftdi);
  std::string why = text != nullptr && *text != '\0' ? text : "error";
  return why + " (" + std::to_string(result) + ")";
}

FtStatus ftdiOpen(void* state, void* arg, Dword flags, FtHandle* handle) {
  FtdiDriver& driver = driverOf(state);
  const FtdiLibrary& library = *driver.library;
  if (handle != nullptr) *handle = nullptr;
  const char* description = static_cast<const char*>(arg);
  if (flags != kOpenByDescription || description == nullptr || handle == nullptr) {
    driver.openFailure = "only an open by description is supported";
    return kFtDeviceNotFound;
  }
  ftdi_context* ftdi = library.newContext();
  if (ftdi == nullptr) {
    // ftdi_new fails when libusb cannot start, for instance without usbfs.
    driver.openFailure = "could not start (ftdi_new failed: no USB access)";
    return kFtDeviceNotOpened;
  }
  const int opened =
      library.openByDescription(ftdi, kBoardUsbVendor, kBoardUsbProduct, description, nullptr);
  if (opened < 0) {
    driver.openFailure = opened == kFtdiDeviceNotFound
                             ? "no " + boardText(description) + " found"
                             : boardText(description) + " found but not opened: " +
                                   libraryError(library, ftdi, opened);
    library.freeContext(ftdi);
    return opened == kFtdiDeviceNotFound ? kFtDeviceNotFound : kFtDeviceNotOpened;
  }
  // Whatever an earlier program left in the chip is not part of this run.
  int result = library.reset(ftdi);
  if (result >= 0) result = library.purge(ftdi);
  if (result < 0) {
    driver.openFailure =
        boardText(description) + " opened but not reset: " + libraryError(library, ftdi, result);
    library.close(ftdi);
    library.freeContext(ftdi);
    return kFtIoError;
  }
  driver.openFailure.clear();
  *handle = ftdi;
  return kFtOk;
}

FtStatus ftdiWrite(void* state, FtHandle handle, void* buffer, Dword count, Dword* written) {
  const FtdiLibrary& library = *driverOf(state).library;
  if (written != nullptr) *written = 0;
  // Every write of the protocol is far below INT_MAX; a larger one is cut and
  // shows as a short write.
  const int size = static_cast<int>(std::min<Dword>(count, INT_MAX));
  const int result =
      library.writeData(contextOf(handle), static_cast<const unsigned char*>(buffer), size);
  if (result < 0) return kFtIoError;
  if (written != nullptr) *written = static_cast<Dword>(result);
  return kFtOk;
}

// libftdi's read hands over what the chip has sent, which may be nothing: the
// chip answers every poll, after its latency timer, even when it has no data.
// So the read asks again until the count is complete or the timeout has run
// out on the driver's clock. A timed-out read answers kFtOk with fewer bytes,
// as the vendor library does.
FtStatus ftdiRead(void* state, FtHandle handle, void* buffer, Dword count, Dword* received) {
  FtdiDriver& driver = driverOf(state);
  const FtdiLibrary& library = *driver.library;
  auto* bytes = static_cast<unsigned char*>(buffer);
  const std::uint64_t start = driver.clock.ticksMs(driver.clock.state);
  Dword got = 0;
  FtStatus status = kFtOk;
  while (got < count) {
    const int size = static_cast<int>(std::min<Dword>(count - got, INT_MAX));
    const int result = library.readData(contextOf(handle), bytes + got, size);
    if (result < 0) {
      status = kFtIoError;
      break;
    }
    got += static_cast<Dword>(result);
    if (got >= count) break;
    const std::uint64_t waited = driver.clock.ticksMs(driver.clock.state) - start;
    if (driver.readTimeoutMs != 0 && waited >= driver.readTimeoutMs) break;
  }
  if (received != nullptr) *received = got;
  return status;
}

FtStatus ftdiClose(void* state, FtHandle handle) {
  const FtdiLibrary& library = *driverOf(state).library;
  const int result = library.close(contextOf(handle));
  library.freeContext(contextOf(handle));
  return result < 0 ? kFtIoError : kFtOk;
}

FtStatus ftdiSetLatencyTimer(void* state, FtHandle handle, std::uint8_t ms) {
  const FtdiLibrary& library = *driverOf(state).library;
  return library.setLatencyTimer(contextOf(handle), ms) < 0 ? kFtIoError : kFtOk;
}

// The read timeout becomes the read loop's deadline. The write timeout stays
// libftdi's own (kFtdiDefaultTimeoutMs), which bounds each write already.
FtStatus ftdiSetTimeouts(void* state, FtHandle, Dword readMs, Dword) {
  driverOf(state).readTimeoutMs = readMs;
  return kFtOk;
}

}  // namespace

Status loadFtdiLibrary(FtdiLibrary& library, const char* soname) {
  library = FtdiLibrary{};
  std::string error;
  void* module = openSharedLibrary(soname, error);
  if (module == nullptr) return failure(StatusCode::Unavailable, error);
  FtdiLibrary loaded;
  loaded.module = module;
  // ftdi_tcioflush came with libftdi1 1.5; older libraries only have the
  // call it replaced.
  bool ok = resolveSymbol(module, "ftdi_new", loaded.newContext, error) &&
            resolveSymbol(module, "ftdi_free", loaded.freeContext, error) &&
            resolveSymbol(module, "ftdi_usb_open_desc", loaded.openByDescription, error) &&
            resolveSymbol(module, "ftdi_usb_reset", loaded.reset, error) &&
            (resolveSymbol(module, "ftdi_tcioflush", loaded.purge, error) ||
             resolveSymbol(module, "ftdi_usb_purge_buffers", loaded.purge, error)) &&
            resolveSymbol(module, "ftdi_set_latency_timer", loaded.setLatencyTimer, error) &&
            resolveSymbol(module, "ftdi_write_data", loaded.writeData, error) &&
            resolveSymbol(module, "ftdi_read_data", loaded.readData, error) &&
            resolveSymbol(module, "ftdi_usb_close", loaded.close, error) &&
            resolveSymbol(module, "ftdi_get_error_string", loaded.errorString, error);
  if (!ok) {
    closeSharedLibrary(module);
    return failure(StatusCode::Unavailable, std::string(soname) + ": " + error);
  }
  library = loaded;
  return okStatus();
}

void unloadFtdiLibrary(FtdiLibrary& library) {
  if (library.module != nullptr) closeSharedLibrary(library.module);
  library = FtdiLibrary{};
}

Driver ftdiDriver(FtdiDriver& driver) {
  return Driver{.name = kFtdiDriverName,
                .state = &driver,
                .openEx = ftdiOpen,
                .write = ftdiWrite,
                .read = ftdiRead,
                .close = ftdiClose,
                .setLatencyTimer = ftdiSetLatencyTimer,
                .setTimeouts = ftdiSetTimeouts};
}

}  // namespace platform
