#include "platform/libftdi_library.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/program_run.h"

namespace platform {
namespace {

// A library that loads but has none of the calls: the C library.
#ifdef _WIN32
constexpr const char* kSystemLibrary = "kernel32.dll";
#else
constexpr const char* kSystemLibrary = "libc.so.6";
#endif

// Sets the fake library's script for one case and takes it away afterwards.
struct FakeScript {
  testing::TempDir dir;
  std::vector<std::string> names;
  explicit FakeScript(const std::vector<std::pair<std::string, std::string>>& settings) {
    set("FAKE_LIBFTDI_LOG", dir.file("log"));
    for (const auto& [name, value] : settings) set(name, value);
  }
  ~FakeScript() {
    for (const std::string& name : names) unsetenv(name.c_str());
  }
  void set(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
    names.push_back(name);
  }
  std::string log() const {
    const auto bytes = testing::readWholeFile(dir.file("log"));
    return std::string(bytes.begin(), bytes.end());
  }
};

// A clock that moves on by a millisecond whenever it is read, so that a
// read loop waiting for its deadline gets there without real waiting.
struct TickingClock {
  std::uint64_t nowMs = 0;
};
Clock tickingClock(TickingClock& clock) {
  return Clock{.state = &clock,
               .ticksMs = [](void* state) { return ++static_cast<TickingClock*>(state)->nowMs; },
               .pauseMs = [](void* state, std::uint32_t ms) {
                 static_cast<TickingClock*>(state)->nowMs += ms;
               }};
}

// The fake library loaded from its path, and the driver over it.
struct Rig {
  FtdiLibrary library;
  TickingClock time;
  FtdiDriver state;
  Driver driver{};
  explicit Rig(const char* path = FAKE_LIBFTDI_PATH) {
    const Status loaded = loadFtdiLibrary(library, path);
    EXPECT_TRUE(loaded.ok()) << loaded.message;
    state.library = &library;
    state.clock = tickingClock(time);
    driver = ftdiDriver(state);
  }
  ~Rig() { unloadFtdiLibrary(library); }
  FtStatus open(FtHandle& handle) {
    char description[] = "USB ROMWRIGHT";
    return driver.openEx(driver.state, description, kOpenByDescription, &handle);
  }
};

const std::pair<std::string, std::string> kBoardPresent = {"FAKE_LIBFTDI_DEVICE", "USB ROMWRIGHT"};

TEST(FtdiLibrary, OpenResetsAndPurgesAndEveryCallIsRouted) {
  struct Case {
    const char* library;
    const char* purge;  // the older library has only the older call
  };
  for (const Case& c : {Case{FAKE_LIBFTDI_PATH, "ftdi_tcioflush"},
                        Case{FAKE_LIBFTDI_OLD_PATH, "ftdi_usb_purge_buffers"}}) {
    SCOPED_TRACE(c.library);
    FakeScript script({kBoardPresent});
    Rig rig(c.library);
    FtHandle handle = nullptr;
    ASSERT_EQ(rig.open(handle), kFtOk) << rig.state.openFailure;
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(rig.driver.setLatencyTimer(rig.driver.state, handle, 2), kFtOk);
    std::uint8_t out[3] = {0x52, 0x00, 0x7C};
    Dword done = 0;
    EXPECT_EQ(rig.driver.write(rig.driver.state, handle, out, 3, &done), kFtOk);
    EXPECT_EQ(done, 3u);
    std::uint8_t in[3] = {};
    EXPECT_EQ(rig.driver.read(rig.driver.state, handle, in, 3, &done), kFtOk);
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(in, in + 3), std::vector<std::uint8_t>(out, out + 3));
    EXPECT_EQ(rig.driver.close(rig.driver.state, handle), kFtOk);
    EXPECT_EQ(script.log(), std::string("ftdi_new\n"
                                        "ftdi_usb_open_desc 0403:6001 \"USB ROMWRIGHT\" (null)\n"
                                        "ftdi_usb_reset\n") +
                                c.purge +
                                "\n"
                                "ftdi_set_latency_timer 2\n"
                                "ftdi_write_data 3\n"
                                "ftdi_read_data 3 -> 3\n"
                                "ftdi_usb_close\n"
                                "ftdi_free\n");
  }
}

// A failed open gives the status the link expects, says why, and leaves no
// context behind.
TEST(FtdiLibrary, FailedOpensSayWhyAndFreeTheContext) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> script;
    FtStatus status;
    std::string why;
    std::string log;
  };
  const std::string opening = "ftdi_new\nftdi_usb_open_desc 0403:6001 \"USB ROMWRIGHT\" (null)\n";
  const std::vector<Case> cases = {
      {{}, kFtDeviceNotFound, "no board \"USB ROMWRIGHT\" (0403:6001) found",
       opening + "ftdi_free\n"},
      {{{"FAKE_LIBFTDI_NO_USB", "1"}}, kFtDeviceNotOpened,
       "could not start (ftdi_new failed: no USB access)", "ftdi_new\n"},
      {{kBoardPresent, {"FAKE_LIBFTDI_OPEN_RESULT", "-4"}}, kFtDeviceNotOpened,
       "board \"USB ROMWRIGHT\" (0403:6001) found but not opened: unable to open device (-4)",
       opening + "ftdi_free\n"},
      {{kBoardPresent, {"FAKE_LIBFTDI_RESET_RESULT", "-1"}}, kFtIoError,
       "board \"USB ROMWRIGHT\" (0403:6001) opened but not reset: FTDI reset failed (-1)",
       opening + "ftdi_usb_reset\nftdi_usb_close\nftdi_free\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeScript script(c.script);
    Rig rig;
    FtHandle handle = &rig;
    EXPECT_EQ(rig.open(handle), c.status);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(rig.state.openFailure, c.why);
    EXPECT_EQ(script.log(), c.log);
  }
}

// libftdi hands over what the chip has sent so far; the driver asks again
// until the count is complete.
TEST(FtdiLibrary, ReadsLoopUntilTheCountIsComplete) {
  struct Case {
    int chunk;
    int calls;
  };
  for (const Case& c : {Case{1, 10}, Case{3, 4}, Case{7, 2}, Case{10, 1}}) {
    SCOPED_TRACE("at most " + std::to_string(c.chunk) + " bytes a call");
    FakeScript script({kBoardPresent, {"FAKE_LIBFTDI_READ_CHUNK", std::to_string(c.chunk)}});
    Rig rig;
    FtHandle handle = nullptr;
    ASSERT_EQ(rig.open(handle), kFtOk);
    std::uint8_t out[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Dword done = 0;
    ASSERT_EQ(rig.driver.write(rig.driver.state, handle, out, 10, &done), kFtOk);
    std::uint8_t in[10] = {};
    EXPECT_EQ(rig.driver.read(rig.driver.state, handle, in, 10, &done), kFtOk);
    EXPECT_EQ(done, 10u);
    EXPECT_EQ(std::vector<std::uint8_t>(in, in + 10), std::vector<std::uint8_t>(out, out + 10));
    const std::string log = script.log();
    int reads = 0;
    for (std::size_t at = log.find("ftdi_read_data"); at != std::string::npos;
         at = log.find("ftdi_read_data", at + 1))
      ++reads;
    EXPECT_EQ(reads, c.calls);
    rig.driver.close(rig.driver.state, handle);
  }
}

// A board that stops sending: the read gives up once its timeout has passed
// on the driver's clock and answers kFtOk with what came, as the vendor
// library does; a failing read is an I/O error with what came before it.
TEST(FtdiLibrary, AReadEndsAtItsTimeoutOrAtAnError) {
  struct Case {
    const char* what;
    std::pair<std::string, std::string> fault;
    Dword timeoutMs;  // 0: the driver's default
    FtStatus status;
    Dword received;
    std::uint64_t waitedMs;
  };
  const std::vector<Case> cases = {
      {"default timeout", {"FAKE_LIBFTDI_SEND_LIMIT", "4"}, 0, kFtOk, 4, kFtdiDefaultTimeoutMs},
      {"100 ms timeout", {"FAKE_LIBFTDI_SEND_LIMIT", "4"}, 100, kFtOk, 4, 100},
      {"read error", {"FAKE_LIBFTDI_READ_RESULT", "-1"}, 0, kFtIoError, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeScript script({kBoardPresent, c.fault});
    script.set("FAKE_LIBFTDI_LOG", "/dev/null");
    Rig rig;
    FtHandle handle = nullptr;
    ASSERT_EQ(rig.open(handle), kFtOk);
    if (c.timeoutMs != 0) rig.driver.setTimeouts(rig.driver.state, handle, c.timeoutMs, c.timeoutMs);
    std::uint8_t out[10] = {};
    Dword done = 0;
    ASSERT_EQ(rig.driver.write(rig.driver.state, handle, out, 10, &done), kFtOk);
    std::uint8_t in[10] = {};
    const std::uint64_t start = rig.time.nowMs;
    EXPECT_EQ(rig.driver.read(rig.driver.state, handle, in, 10, &done), c.status);
    EXPECT_EQ(done, c.received);
    // The clock is read once at the start and once after each short answer.
    EXPECT_EQ(rig.time.nowMs - start, c.waitedMs == 0 ? 1 : c.waitedMs + 1);
    rig.driver.close(rig.driver.state, handle);
  }
}

TEST(FtdiLibrary, MissingLibraryOrSymbolIsAnError) {
  FtdiLibrary library;
  const Status missing = loadFtdiLibrary(library, "libno-such-ftdi-here.so.2");
  EXPECT_EQ(missing.code, StatusCode::Unavailable);
  EXPECT_NE(missing.message.find("libno-such-ftdi-here.so.2"), std::string::npos) << missing.message;
  EXPECT_EQ(library.module, nullptr);
  // The C library loads but has none of the calls.
  const Status noCalls = loadFtdiLibrary(library, kSystemLibrary);
  EXPECT_EQ(noCalls.code, StatusCode::Unavailable);
  EXPECT_NE(noCalls.message.find("ftdi_new"), std::string::npos) << noCalls.message;
  EXPECT_EQ(library.module, nullptr);
}

}  // namespace
}  // namespace platform
