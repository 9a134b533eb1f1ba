/*
 * Loads the vendor library at run time and turns it into a Driver table. loadVendorLibrary fills a
 * VendorLibrary with the module and its function pointers. vendorDriver builds a table whose
 * entries cast their state back to that VendorLibrary and call through the pointers, so the record
 * must stay loaded and in place while the table is in use. unloadVendorLibrary closes the module
 * and resets the record, and vendorOpenFailure turns an open status into a message.
 */
#include "platform/vendor_library.h"

#include "platform/shared_library.h"

namespace platform {
namespace {

FtStatus vendorOpen(void* state, void* arg, Dword flags, FtHandle* handle) {
  return static_cast<VendorLibrary*>(state)->openEx(arg, flags, handle);
}
FtStatus vendorWrite(void* state, FtHandle handle, void* buffer, Dword count, Dword* written) {
  return static_cast<VendorLibrary*>(state)->write(handle, buffer, count, written);
}
FtStatus vendorRead(void* state, FtHandle handle, void* buffer, Dword count, Dword* received) {
  return static_cast<VendorLibrary*>(state)->read(handle, buffer, count, received);
}
FtStatus vendorClose(void* state, FtHandle handle) {
  return static_cast<VendorLibrary*>(state)->close(handle);
}
FtStatus vendorSetLatencyTimer(void* state, FtHandle handle, std::uint8_t ms) {
  return static_cast<VendorLibrary*>(state)->setLatencyTimer(handle, ms);
}
FtStatus vendorSetTimeouts(void* state, FtHandle handle, Dword readMs, Dword writeMs) {
  return static_cast<VendorLibrary*>(state)->setTimeouts(handle, readMs, writeMs);
}

}  // namespace

Status loadVendorLibrary(VendorLibrary& library, const char* soname) {
  // Reset first, and the result is built in a local that is copied in only once all four required
  // calls resolved, so a failed load always leaves the record empty.
  library = VendorLibrary{};
  std::string error;
  void* module = openSharedLibrary(soname, error);
  if (module == nullptr) return failure(StatusCode::Unavailable, error);
  VendorLibrary loaded;
  loaded.module = module;
  if (!resolveSymbol(module, "FT_OpenEx", loaded.openEx, error) ||
      !resolveSymbol(module, "FT_Write", loaded.write, error) ||
      !resolveSymbol(module, "FT_Read", loaded.read, error) ||
      !resolveSymbol(module, "FT_Close", loaded.close, error)) {
    // Closes the module before returning so nothing stays loaded; the message is prefixed with the
    // name asked for.
    closeSharedLibrary(module);
    return failure(StatusCode::Unavailable, std::string(soname) + ": " + error);
  }
  // These may stay null; their absence does not fail the load.
  resolveOptionalSymbol(module, "FT_SetLatencyTimer", loaded.setLatencyTimer);
  resolveOptionalSymbol(module, "FT_SetTimeouts", loaded.setTimeouts);
  library = loaded;
  return okStatus();
}

std::string vendorOpenFailure(FtStatus status, const char* description) {
  const std::string board = std::string("board \"") + description + "\"";
  // Not-found gets no status code; other statuses append it, so status 4 gives: board "X" not
  // opened (FT_OpenEx status 4).
  if (status == kFtDeviceNotFound) return "no " + board + " found";
  const std::string code = " (FT_OpenEx status " + std::to_string(status) + ")";
  // The kernel's own FTDI driver holds the device, or another program does.
  if (status == kFtDeviceNotOpened)
    return board + " found but not opened" + code + ": is ftdi_sio loaded, or another program using it?";
  return board + " not opened" + code;
}

void unloadVendorLibrary(VendorLibrary& library) {
  // Closes only a loaded module, so calling this on an empty record just resets it.
  if (library.module != nullptr) closeSharedLibrary(library.module);
  library = VendorLibrary{};
}

// The settings entries are set only where the library resolved them.
Driver vendorDriver(VendorLibrary& library) {
  return Driver{.name = kVendorDriverName,
                .state = &library,
                .openEx = vendorOpen,
                .write = vendorWrite,
                .read = vendorRead,
                .close = vendorClose,
                .setLatencyTimer = library.setLatencyTimer != nullptr ? vendorSetLatencyTimer : nullptr,
                .setTimeouts = library.setTimeouts != nullptr ? vendorSetTimeouts : nullptr};
}

}  // namespace platform
