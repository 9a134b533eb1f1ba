// The vendor's D2XX library, loaded at run time so that the programs build
// and start on machines that do not have it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/driver.h"
#include "platform/status.h"

// The library's own calling convention: WINAPI (__stdcall) on Windows, which
// 64-bit Windows treats as its one convention, the C one elsewhere.
#ifdef _WIN32
#define VENDOR_CALL __stdcall
#else
#define VENDOR_CALL
#endif

namespace platform {

struct VendorLibrary {
  void* module = nullptr;  // the loaded library (openSharedLibrary)
  FtStatus(VENDOR_CALL* openEx)(void* arg, Dword flags, FtHandle* handle) = nullptr;
  FtStatus(VENDOR_CALL* write)(FtHandle handle, void* buffer, Dword count, Dword* written) = nullptr;
  FtStatus(VENDOR_CALL* read)(FtHandle handle, void* buffer, Dword count, Dword* received) = nullptr;
  FtStatus(VENDOR_CALL* close)(FtHandle handle) = nullptr;
  // Optional: libraries older than these calls still drive the board, with
  // the chip's default latency and reads that may wait for ever.
  FtStatus(VENDOR_CALL* setLatencyTimer)(FtHandle handle, std::uint8_t ms) = nullptr;
  FtStatus(VENDOR_CALL* setTimeouts)(FtHandle handle, Dword readMs, Dword writeMs) = nullptr;
};

// The names FTDI's installers give the library. Windows: ftd2xx.dll, put in
// the system folder by the board's USB driver (or beside the program).
#if defined(_WIN32)
inline constexpr const char* kVendorLibraryName = "ftd2xx.dll";
#elif defined(__APPLE__)
inline constexpr const char* kVendorLibraryName = "libftd2xx.dylib";
#else
inline constexpr const char* kVendorLibraryName = "libftd2xx.so";
#endif
inline constexpr const char* kVendorDriverName = "vendor library";  // the driver's name in messages

// Loads the library through the normal search (LD_LIBRARY_PATH included; on
// Windows the program's folder and the system folder only) and
// resolves the four calls by name, and the two settings where the library has
// them. On failure (Unavailable) the message says what went wrong and
// nothing stays loaded.
Status loadVendorLibrary(VendorLibrary& library, const char* soname);
void unloadVendorLibrary(VendorLibrary& library);

// A driver table routing every call to the loaded library; the settings
// entries are null where the library lacks them.
Driver vendorDriver(VendorLibrary& library);

// Why an open by description failed, in words, from the library's status.
std::string vendorOpenFailure(FtStatus status, const char* description);

}  // namespace platform
