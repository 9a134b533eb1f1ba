#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/testing/program_run.h"

#include "platform/vendor_library.h"

namespace platform {
namespace {

// A library that loads but has none of the calls.
#ifdef _WIN32
constexpr const char* kSystemLibrary = "kernel32.dll";
#else
constexpr const char* kSystemLibrary = "libc.so.6";
#endif

// The test runs with LD_LIBRARY_PATH naming the folder of a fake libftd2xx.so.
// Windows searches no such path: the fake ftd2xx.dll is loaded by its full
// path there, and the search itself has its own test below.
TEST(VendorLibrary, FoundThroughLibraryPathAndCallsRouted) {
  VendorLibrary library;
  platform::Status status;
#ifdef _WIN32
  ASSERT_TRUE((status = loadVendorLibrary(library, FAKE_VENDOR_PATH)).ok()) << status.message;
#else
  ASSERT_TRUE((status = loadVendorLibrary(library, kVendorLibraryName)).ok()) << status.message;
#endif
  Driver driver = vendorDriver(library);

  FtHandle handle = nullptr;
  char wrong[] = "USB SOMETHING ELSE";
  EXPECT_NE(driver.openEx(driver.state, wrong, kOpenByDescription, &handle), kFtOk);
  char description[] = "FAKE DEVICE";
  ASSERT_EQ(driver.openEx(driver.state, description, kOpenByDescription, &handle), kFtOk);
  ASSERT_NE(handle, nullptr);

  std::uint8_t out[3] = {0x52, 0x00, 0x7C};
  Dword written = 0;
  EXPECT_EQ(driver.write(driver.state, handle, out, 3, &written), kFtOk);
  EXPECT_EQ(written, 3u);
  std::uint8_t in[3] = {};
  Dword received = 0;
  EXPECT_EQ(driver.read(driver.state, handle, in, 3, &received), kFtOk);
  EXPECT_EQ(received, 3u);
  EXPECT_EQ(in[0], 0x52);
  EXPECT_EQ(in[2], 0x7C);
  EXPECT_EQ(driver.close(driver.state, handle), kFtOk);
  unloadVendorLibrary(library);
  EXPECT_EQ(library.module, nullptr);
}

// Why an open failed, from the library's status.
TEST(VendorLibrary, OpenFailuresInWords) {
  struct Case {
    FtStatus status;
    const char* says;
  };
  for (const Case& c : {Case{kFtDeviceNotFound, "no board \"USB ROMWRIGHT\" found"},
                        Case{kFtDeviceNotOpened,
                             "board \"USB ROMWRIGHT\" found but not opened (FT_OpenEx status 3): "
                             "is ftdi_sio loaded, or another program using it?"},
                        Case{kFtIoError, "board \"USB ROMWRIGHT\" not opened (FT_OpenEx status 4)"}}) {
    EXPECT_EQ(vendorOpenFailure(c.status, "USB ROMWRIGHT"), c.says);
  }
}

// The settings entries route to the library where it has the calls; an older
// library without them gives null entries and still opens and echoes.
TEST(VendorLibrary, SettingsWhereTheLibraryHasThem) {
  struct Case {
    const char* library;
    bool hasSettings;
    std::string settings;
  };
#ifdef _WIN32
  const char* current = FAKE_VENDOR_PATH;
#else
  const char* current = kVendorLibraryName;
#endif
  for (const Case& c : {Case{current, true, "latency 2\ntimeouts 5000 5000\n"},
                        Case{FAKE_VENDOR_OLD_PATH, false, ""}}) {
    SCOPED_TRACE(c.library);
    testing::TempDir dir;
    ASSERT_EQ(setenv("FAKE_FTD2XX_SETTINGS", dir.file("settings").c_str(), 1), 0);
    VendorLibrary library;
    platform::Status status;
    ASSERT_TRUE((status = loadVendorLibrary(library, c.library)).ok()) << status.message;
    Driver driver = vendorDriver(library);
    EXPECT_EQ(driver.setLatencyTimer != nullptr, c.hasSettings);
    EXPECT_EQ(driver.setTimeouts != nullptr, c.hasSettings);
    FtHandle handle = nullptr;
    char description[] = "USB ROMWRIGHT";
    ASSERT_EQ(driver.openEx(driver.state, description, kOpenByDescription, &handle), kFtOk);
    if (c.hasSettings) {
      EXPECT_EQ(driver.setLatencyTimer(driver.state, handle, 2), kFtOk);
      EXPECT_EQ(driver.setTimeouts(driver.state, handle, 5000, 5000), kFtOk);
    }
    std::uint8_t out[1] = {0x53};
    Dword done = 0;
    EXPECT_EQ(driver.write(driver.state, handle, out, 1, &done), kFtOk);
    std::uint8_t in[1] = {};
    EXPECT_EQ(driver.read(driver.state, handle, in, 1, &done), kFtOk);
    EXPECT_EQ(in[0], 0x53);
    EXPECT_EQ(driver.close(driver.state, handle), kFtOk);
    const auto written = testing::readWholeFile(dir.file("settings"));
    EXPECT_EQ(std::string(written.begin(), written.end()), c.settings);
    unloadVendorLibrary(library);
    unsetenv("FAKE_FTD2XX_SETTINGS");
  }
}

TEST(VendorLibrary, MissingLibraryOrSymbolIsAnError) {
  VendorLibrary library;
  platform::Status status;
  EXPECT_FALSE((status = loadVendorLibrary(library, "libno-such-driver-here.so")).ok());
  EXPECT_FALSE(status.message.empty());
  EXPECT_EQ(library.module, nullptr);
  // The C library is loadable but exports none of the four calls.
  EXPECT_FALSE((status = loadVendorLibrary(library, kSystemLibrary)).ok());
  EXPECT_NE(status.message.find("FT_OpenEx"), std::string::npos);
  EXPECT_EQ(library.module, nullptr);
}

#ifdef _WIN32
// A DLL of the library's name in the current folder is never loaded: anyone
// who can put a file in the folder a user works in could plant one there.
TEST(VendorLibrary, OnWindowsADllInTheCurrentFolderIsNotLoaded) {
  std::error_code ignored;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::path(FAKE_VENDOR_PATH).parent_path());
  VendorLibrary library;
  platform::Status status;
  EXPECT_FALSE((status = loadVendorLibrary(library, kVendorLibraryName)).ok());
  std::filesystem::current_path(previous, ignored);
  EXPECT_EQ(library.module, nullptr);
  EXPECT_EQ(status.message.rfind("ftd2xx.dll: ", 0), 0u) << status.message;
  EXPECT_NE(status.message.find("(error 126; searched the program's folder and the system folder)"),
            std::string::npos)
      << status.message;
}
#endif

}  // namespace
}  // namespace platform
