// libftdi1, the open-source library for FTDI chips (Debian libftdi1-2),
// loaded at run time like the vendor library, so that the programs build
// without its development files and start on machines that lack it. Only
// the calls this driver makes are declared, here, from libftdi1's API.
//
// The driver gives the board's FT245-class bridge D2XX semantics on top of
// it: an open by description, and reads that return exactly the count asked
// unless the read timeout runs out (libftdi's own read returns early with
// whatever the chip has sent so far).
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/driver.h"
#include "platform/status.h"

// libftdi1's context record; only ever handled through a pointer.
struct ftdi_context;

namespace platform {

// The names libftdi1's builds give the library: Debian's libftdi1-2, the
// Windows DLL (as MSYS2 and the project's own builds name it) and Homebrew's.
#if defined(_WIN32)
inline constexpr const char* kFtdiLibraryName = "libftdi1.dll";
#elif defined(__APPLE__)
inline constexpr const char* kFtdiLibraryName = "libftdi1.2.dylib";
#else
inline constexpr const char* kFtdiLibraryName = "libftdi1.so.2";
#endif
inline constexpr const char* kFtdiDriverName = "libftdi1";  // the driver's name in messages

// The board's bridge answers to FTDI's vendor id and the FT232R/FT245R
// product id (FT245R data sheet, "USB Device Descriptor": 0403/6001).
inline constexpr int kBoardUsbVendor = 0x0403;
inline constexpr int kBoardUsbProduct = 0x6001;

// libftdi1's result of ftdi_usb_open_desc when no device matches.
inline constexpr int kFtdiDeviceNotFound = -3;

// libftdi1's USB timeouts when none are set (ftdi_init: usb_read_timeout and
// usb_write_timeout, 5000 ms). Writes stay bounded by it: the driver does not
// change the library's write timeout.
inline constexpr Dword kFtdiDefaultTimeoutMs = 5000;

struct FtdiLibrary {
  void* module = nullptr;  // the loaded library (openSharedLibrary)
  ftdi_context* (*newContext)() = nullptr;          // ftdi_new
  void (*freeContext)(ftdi_context* ftdi) = nullptr;  // ftdi_free
  int (*openByDescription)(ftdi_context* ftdi, int vendor, int product, const char* description,
                           const char* serial) = nullptr;  // ftdi_usb_open_desc
  int (*reset)(ftdi_context* ftdi) = nullptr;               // ftdi_usb_reset
  // ftdi_tcioflush, or ftdi_usb_purge_buffers in libraries before 1.5, which
  // lack the former: both empty the chip's buffers in both directions.
  int (*purge)(ftdi_context* ftdi) = nullptr;
  int (*setLatencyTimer)(ftdi_context* ftdi, unsigned char latency) = nullptr;
  int (*writeData)(ftdi_context* ftdi, const unsigned char* buffer, int size) = nullptr;
  int (*readData)(ftdi_context* ftdi, unsigned char* buffer, int size) = nullptr;
  int (*close)(ftdi_context* ftdi) = nullptr;                       // ftdi_usb_close
  const char* (*errorString)(ftdi_context* ftdi) = nullptr;          // ftdi_get_error_string
};

// Loads the library through the normal search (LD_LIBRARY_PATH included) and
// resolves the calls by name. On failure (Unavailable) the message says what
// went wrong and nothing stays loaded.
Status loadFtdiLibrary(FtdiLibrary& library, const char* soname);
void unloadFtdiLibrary(FtdiLibrary& library);

// The driver's own record: the loaded library, the clock the read deadline is
// measured on, the read timeout last set, and why the last open failed.
struct FtdiDriver {
  FtdiLibrary* library = nullptr;
  Clock clock{};
  Dword readTimeoutMs = kFtdiDefaultTimeoutMs;  // 0: a read waits for ever
  std::string openFailure;
};

// A driver table over the loaded library. Its open finds the board by vendor
// and product id and description, lets libftdi1 detach the kernel's serial
// driver from it (the library's default), resets the chip and empties its
// buffers. An open that fails leaves the reason in openFailure.
Driver ftdiDriver(FtdiDriver& driver);

}  // namespace platform
