// The vendor's D2XX library, loaded at run time so that the programs build
// and start on machines that do not have it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/driver.h"

namespace platform {

struct VendorLibrary {
  void* module = nullptr;  // dlopen handle
  FtStatus (*openEx)(void* arg, Dword flags, FtHandle* handle) = nullptr;
  FtStatus (*write)(FtHandle handle, void* buffer, Dword count, Dword* written) = nullptr;
  FtStatus (*read)(FtHandle handle, void* buffer, Dword count, Dword* received) = nullptr;
  FtStatus (*close)(FtHandle handle) = nullptr;
  // Optional: libraries older than these calls still drive the board, with
  // the chip's default latency and reads that may wait for ever.
  FtStatus (*setLatencyTimer)(FtHandle handle, std::uint8_t ms) = nullptr;
  FtStatus (*setTimeouts)(FtHandle handle, Dword readMs, Dword writeMs) = nullptr;
};

inline constexpr const char* kVendorLibraryName = "libftd2xx.so";
inline constexpr const char* kVendorDriverName = "vendor library";  // the driver's name in messages

// Loads the library through the normal search (LD_LIBRARY_PATH included) and
// resolves the four calls by name, and the two settings where the library has
// them. On failure, error says what went wrong and nothing stays loaded.
bool loadVendorLibrary(VendorLibrary& library, const char* soname, std::string& error);
void unloadVendorLibrary(VendorLibrary& library);

// A driver table routing every call to the loaded library; the settings
// entries are null where the library lacks them.
Driver vendorDriver(VendorLibrary& library);

// Why an open by description failed, in words, from the library's status.
std::string vendorOpenFailure(FtStatus status, const char* description);

}  // namespace platform
