#include "drivers/backend_choice.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/libftdi_library.h"
#include "platform/vendor_library.h"
#include "virtual_programmer/virtual_backend.h"

namespace drivers {
namespace {

using platform::Dword;
using platform::FtHandle;
using platform::FtStatus;

// A library backend with what to say when its open fails: the lines of the
// backends tried before it, which could not be loaded, and its own reason.
// Nothing is said while the board opens, so a machine without the vendor
// library but with a working board gets no line on stderr.
struct ReportedDriver {
  platform::Driver inner{};
  std::vector<std::string> earlier;
  std::function<std::string(FtStatus status, const char* description)> why;
  std::shared_ptr<void> library;  // what inner's state lives in
};

ReportedDriver& reportedOf(void* state) { return *static_cast<ReportedDriver*>(state); }

void sayEach(std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
  lines.clear();
}

FtStatus reportedOpen(void* state, void* arg, Dword flags, FtHandle* handle) {
  ReportedDriver& r = reportedOf(state);
  const FtStatus status = r.inner.openEx(r.inner.state, arg, flags, handle);
  if (status != platform::kFtOk) {
    sayEach(r.earlier);
    const char* description = arg != nullptr ? static_cast<const char*>(arg) : "";
    std::fprintf(stderr, "%s: %s\n", r.inner.name, r.why(status, description).c_str());
  }
  return status;
}
FtStatus reportedWrite(void* state, FtHandle handle, void* buffer, Dword count, Dword* written) {
  ReportedDriver& r = reportedOf(state);
  return r.inner.write(r.inner.state, handle, buffer, count, written);
}
FtStatus reportedRead(void* state, FtHandle handle, void* buffer, Dword count, Dword* received) {
  ReportedDriver& r = reportedOf(state);
  return r.inner.read(r.inner.state, handle, buffer, count, received);
}
FtStatus reportedClose(void* state, FtHandle handle) {
  ReportedDriver& r = reportedOf(state);
  return r.inner.close(r.inner.state, handle);
}
FtStatus reportedLatencyTimer(void* state, FtHandle handle, std::uint8_t ms) {
  ReportedDriver& r = reportedOf(state);
  return r.inner.setLatencyTimer(r.inner.state, handle, ms);
}
FtStatus reportedTimeouts(void* state, FtHandle handle, Dword readMs, Dword writeMs) {
  ReportedDriver& r = reportedOf(state);
  return r.inner.setTimeouts(r.inner.state, handle, readMs, writeMs);
}

platform::Backend reportedBackend(const std::shared_ptr<ReportedDriver>& reported) {
  const platform::Driver& inner = reported->inner;
  platform::Backend backend;
  backend.clock = platform::systemClock();
  backend.driver = platform::Driver{
      .name = inner.name,
      .state = reported.get(),
      .openEx = reportedOpen,
      .write = reportedWrite,
      .read = reportedRead,
      .close = reportedClose,
      .setLatencyTimer = inner.setLatencyTimer != nullptr ? reportedLatencyTimer : nullptr,
      .setTimeouts = inner.setTimeouts != nullptr ? reportedTimeouts : nullptr};
  backend.owner = reported;
  return backend;
}

std::string notLoaded(const char* backend, const char* library, const std::string& error) {
  return std::string(backend) + ": " + library + " not loaded (" + error + ")";
}

struct LoadedVendorLibrary {
  platform::VendorLibrary library;
  ~LoadedVendorLibrary() { platform::unloadVendorLibrary(library); }
};

struct LoadedFtdiLibrary {
  platform::FtdiLibrary library;
  platform::FtdiDriver driver;
  ~LoadedFtdiLibrary() { platform::unloadFtdiLibrary(library); }
};

}  // namespace

platform::Backend chooseBackend() {
  platform::Backend backend;
  backend.clock = platform::systemClock();

  const char* cartPath = std::getenv(kVirtualCartVariable);
  if (cartPath != nullptr) {
    const platform::Status made = vprog::makeVirtualBackend(cartPath, backend);
    if (made.ok()) return backend;
    std::fprintf(stderr, "virtual programmer (%s=%s): %s\n", kVirtualCartVariable, cartPath,
                 made.message.c_str());
    backend.driver = platform::unavailableDriver();
    return backend;
  }

  std::vector<std::string> earlier;
  auto vendor = std::make_shared<LoadedVendorLibrary>();
  const platform::Status vendorLoaded = platform::loadVendorLibrary(vendor->library, platform::kVendorLibraryName);
  if (vendorLoaded.ok()) {
    auto reported = std::make_shared<ReportedDriver>();
    reported->inner = platform::vendorDriver(vendor->library);
    reported->why = platform::vendorOpenFailure;
    reported->library = vendor;
    return reportedBackend(reported);
  }
  earlier.push_back(notLoaded(platform::kVendorDriverName, platform::kVendorLibraryName, vendorLoaded.message));

  auto ftdi = std::make_shared<LoadedFtdiLibrary>();
  const platform::Status ftdiLoaded = platform::loadFtdiLibrary(ftdi->library, platform::kFtdiLibraryName);
  if (ftdiLoaded.ok()) {
    ftdi->driver.library = &ftdi->library;
    ftdi->driver.clock = platform::systemClock();
    auto reported = std::make_shared<ReportedDriver>();
    reported->inner = platform::ftdiDriver(ftdi->driver);
    reported->earlier = earlier;
    platform::FtdiDriver* driver = &ftdi->driver;
    reported->why = [driver](FtStatus, const char*) { return driver->openFailure; };
    reported->library = ftdi;
    return reportedBackend(reported);
  }
  earlier.push_back(notLoaded(platform::kFtdiDriverName, platform::kFtdiLibraryName, ftdiLoaded.message));

  sayEach(earlier);
  backend.driver = platform::unavailableDriver();
  return backend;
}

}  // namespace drivers
