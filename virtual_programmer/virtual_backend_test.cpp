/*
 * Tests makeVirtualBackend end to end on cartridge files in a fresh temporary folder. A file is
 * written with saveCartFile, opened as a backend, and driven through a cartlink device link. It is
 * then read back with loadCartFile after powerOff or close, which triggers the save. The tests
 * cover refusal on bad files, virtual timing, the device report, saves behind symbolic links,
 * failed saves, and the lock that lets one run at a time hold a cartridge file.
 */
#include "virtual_programmer/virtual_backend.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cartlink/cartlink.h"
#include "platform/testing/program_run.h"
#include "virtual_programmer/cart_file.h"
#include "virtual_programmer/eeprom.h"
#include "virtual_programmer/flash_chip.h"

namespace vprog {
namespace {

// Creates a folder with a random suffix. path stays empty when creation fails, and only a set path
// is removed, ignoring errors.
struct TempFolder {
  std::string path;
  TempFolder() {
    std::random_device random;
    const auto made = std::filesystem::temp_directory_path() /
                      ("virtual_backend_test." + std::to_string(random()));
    if (std::filesystem::create_directory(made)) path = made.string();
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

// Unlike testing::flashCart, this includes 8 KB of save RAM filled with 0x5A, so writes into it
// can be told apart from untouched bytes.
VirtualCart smallFlashCart() {
  VirtualCart cart;
  cart.kind = CartKind::Flash;
  cart.chip = {0x01, 0x55};  // Spansion S29JL032H-21
  cart.flash.assign(kFlashSize, 0xFF);
  cart.eeprom.assign(kEepromSize, 0xFF);
  cart.sram.assign(8 * 1024, 0x5A);
  return cart;
}

TEST(VirtualBackend, RefusesAMissingOrForeignFileWithAMessage) {
  TempFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string foreign = folder.path + "/foreign.cart";
  std::ofstream(foreign) << "not a cartridge at all";
  // A missing file and a file that is not a cartridge must both fail and leave the backend as it
  // was, with no owner and no driver entries.
  for (const std::string& path : {folder.path + "/missing.cart", foreign}) {
    platform::Backend backend;
    platform::Status status;
    EXPECT_FALSE((status = makeVirtualBackend(path.c_str(), backend)).ok()) << path;
    EXPECT_FALSE(status.message.empty()) << path;
    EXPECT_EQ(backend.owner, nullptr) << path;
    EXPECT_EQ(backend.driver.openEx, nullptr) << path;
  }
}

TEST(VirtualBackend, RunsOnVirtualTimeAndSavesTheCartridgeWhenClosed) {
  TempFolder folder;
  const std::string path = folder.path + "/flash.cart";
  platform::Status status;
  ASSERT_TRUE((status = saveCartFile(path, smallFlashCart())).ok()) << status.message;

  platform::Backend backend;
  ASSERT_TRUE((status = makeVirtualBackend(path.c_str(), backend)).ok()) << status.message;
  ASSERT_NE(backend.owner, nullptr);
  cartlink::DeviceLink link = cartlink::makeDeviceLink(backend.driver, backend.clock);
  ASSERT_TRUE(cartlink::open(link, cartlink::kDeviceDescription));
  const std::uint64_t before = cartlink::ticksMs(link);
  cartlink::powerOn(link);
  // powerOn costs exactly 400 ms of virtual time here.
  EXPECT_EQ(cartlink::ticksMs(link) - before, 400u);

  std::vector<std::uint8_t> data(1024);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  cartlink::setControl(link, 0x01);
  cartlink::writeBlock(link, 0x700400, data.data());
  cartlink::readByte(link, 0x306000);  // a violation: HiROM save RAM window under 0x01
  cartlink::setControl(link, 0x00);
  cartlink::powerOff(link);

  VirtualCart saved;
  ASSERT_TRUE((status = loadCartFile(path, saved)).ok()) << status.message;
  // The test expects 0x700400 under control 0x01 to land at save RAM offset 0x400. Byte 0, outside
  // the 1024 written, keeps the 0x5A fill.
  EXPECT_TRUE(std::equal(data.begin(), data.end(), saved.sram.begin() + 0x400));
  EXPECT_EQ(saved.sram[0], 0x5A);
  // The read at 0x306000 is stored in the saved file as exactly one violation, written with its
  // bank and address as "30:6000".
  ASSERT_EQ(saved.violations.size(), 1u);
  EXPECT_NE(saved.violations[0].find("30:6000"), std::string::npos) << saved.violations[0];
}

// A run with no erase and no EEPROM cycle: its device time is the wire's,
// the pauses' and the latency timer's, with nothing left over. The 1 KB
// reply's last 32 bytes wait for the 2 ms timer the link sets; with the
// variable set the driver cannot set it, and they wait 16 ms.
TEST(VirtualBackend, ReportsWhereTheDeviceTimeWent) {
  TempFolder folder;
  const std::string path = folder.path + "/flash.cart";
  platform::Status status;
  ASSERT_TRUE((status = saveCartFile(path, smallFlashCart())).ok()) << status.message;
  for (const bool defaultLatency : {false, true}) {
    SCOPED_TRACE(defaultLatency ? "the bridge's default latency" : "the latency the link sets");
    // makeVirtualBackend reads the variable only during set-up, so it can be removed right after
    // the call, before any assertion could leave it set.
    if (defaultLatency) setenv(kVirtualDefaultLatencyVariable, "1", 1);
    platform::Backend backend;
    DeviceReport report;
    const bool made = (status = makeVirtualBackend(path.c_str(), backend, &report)).ok();
    unsetenv(kVirtualDefaultLatencyVariable);
    ASSERT_TRUE(made) << status.message;
    // When the variable is set, the backend's driver has no setLatencyTimer.
    EXPECT_EQ(backend.driver.setLatencyTimer == nullptr, defaultLatency);
    cartlink::DeviceLink link = cartlink::makeDeviceLink(backend.driver, backend.clock);
    ASSERT_TRUE(cartlink::open(link, cartlink::kDeviceDescription));
    cartlink::powerOn(link);
    std::vector<std::uint8_t> block(1024);
    cartlink::setControl(link, 0x01);
    cartlink::readBlock(link, 0x008000, block.data());
    cartlink::setControl(link, 0x00);
    // Milliseconds converted to microseconds. The report is written only at the close, which
    // powerOff performs here.
    const std::uint64_t beforeOffUs = cartlink::ticksMs(link) * 1000;
    EXPECT_TRUE(cartlink::powerOff(link));

    // At one million bytes per second, each byte costs 1 µs, and a 1024-byte reply is 16 packets
    // of 62 bytes plus 32. Those 32 wait one timer period: 2 ms as the link sets it, or the 16 ms
    // default when it cannot.
    const std::uint64_t latencyUs = defaultLatency ? 16'000 : 2'000;
    EXPECT_GE(report.latencyWaitUs, latencyUs);
    // The test expects every latency wait to be a whole timer period.
    EXPECT_EQ(report.latencyWaitUs % latencyUs, 0u);
    EXPECT_GE(report.idlePauseUs, 400'000u);
    EXPECT_GT(report.deviceUs, beforeOffUs);
    // With no chip work, device time is wire bytes, counted at 1 µs each, plus pauses plus latency
    // waits, and nothing else.
    EXPECT_EQ(report.deviceUs, report.wireBytes + report.idlePauseUs + report.latencyWaitUs);
    const std::string line = deviceReportLine(report);
    EXPECT_EQ(line.rfind("virtual programmer: ", 0), 0u) << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  }
}

TEST(VirtualBackend, ACartridgeReachedThroughALinkIsSavedBehindTheLink) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need a privilege on Windows";
#else
  TempFolder folder;
  const std::string target = folder.path + "/flash.cart";
  const std::string link = folder.path + "/link.cart";
  platform::Status status;
  ASSERT_TRUE((status = saveCartFile(target, smallFlashCart())).ok()) << status.message;
  // The relative target resolves against the link's own folder.
  std::filesystem::create_symlink("flash.cart", link);

  platform::Backend backend;
  ASSERT_TRUE((status = makeVirtualBackend(link.c_str(), backend)).ok()) << status.message;
  cartlink::DeviceLink session = cartlink::makeDeviceLink(backend.driver, backend.clock);
  ASSERT_TRUE(cartlink::open(session, cartlink::kDeviceDescription));
  cartlink::powerOn(session);
  const std::vector<std::uint8_t> zeros(1024, 0x00);
  cartlink::setControl(session, 0x01);
  cartlink::writeBlock(session, 0x700000, zeros.data());
  testing::internal::CaptureStderr();
  cartlink::powerOff(session);
  // Empty output means the save succeeded. It also assumes CARTLINK_VIRTUAL_REPORT is not set,
  // since that variable would add the report line here.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // The save must write through the link and leave it a link.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  VirtualCart saved;
  ASSERT_TRUE((status = loadCartFile(target, saved)).ok()) << status.message;
  EXPECT_TRUE(std::equal(zeros.begin(), zeros.end(), saved.sram.begin()));
#endif
}

TEST(VirtualBackend, AFailedSaveIsReportedOnStandardErrorAndToTheRun) {
  TempFolder folder;
  const std::string inner = folder.path + "/inner";
  std::filesystem::create_directory(inner);
  const std::string path = inner + "/flash.cart";
  platform::Status status;
  ASSERT_TRUE((status = saveCartFile(path, smallFlashCart())).ok()) << status.message;
  platform::Backend backend;
  ASSERT_TRUE((status = makeVirtualBackend(path.c_str(), backend)).ok()) << status.message;
  cartlink::DeviceLink link = cartlink::makeDeviceLink(backend.driver, backend.clock);
  ASSERT_TRUE(cartlink::open(link, cartlink::kDeviceDescription));
#ifdef _WIN32
  // The run holds its file, so its folder cannot go; a file made read-only
  // meanwhile cannot be saved either.
  std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
#else
  // Removing the folder while the run holds the file makes the save at the close fail.
  std::filesystem::remove_all(inner);
#endif

  testing::internal::CaptureStderr();
  cartlink::close(link);
  const std::string err = testing::internal::GetCapturedStderr();
#ifdef _WIN32
  // Restores write access so TempFolder can delete the file.
  std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
#endif
  // The message names the file that could not be saved.
  EXPECT_NE(err.find("could not save"), std::string::npos) << err;
  EXPECT_NE(err.find(path), std::string::npos) << err;
  // The run that used it must not end as if its work were kept.
  EXPECT_FALSE(backend.keptAtClose(backend.owner.get()));
}

// A board is held by one program at a time: a second backend on the same
// cartridge file (also through a link to it) is refused from the first
// one's set-up until it closes the device, so that no run's work is saved
// over by another's.
TEST(VirtualBackend, ACartridgeFileServesOneRunAtATime) {
  TempFolder folder;
  const std::string path = folder.path + "/flash.cart";
  platform::Status status;
  ASSERT_TRUE((status = saveCartFile(path, smallFlashCart())).ok()) << status.message;
  std::vector<std::string> seconds = {path};
#ifndef _WIN32
  // Symbolic links need a privilege on Windows (and Wine makes none).
  std::filesystem::create_symlink("flash.cart", folder.path + "/link.cart");
  seconds.push_back(folder.path + "/link.cart");
#endif

  platform::Backend first;
  ASSERT_TRUE((status = makeVirtualBackend(path.c_str(), first)).ok()) << status.message;
  for (const std::string& second : seconds) {
    platform::Backend refused;
    status.message.clear();
    EXPECT_FALSE((status = makeVirtualBackend(second.c_str(), refused)).ok()) << second;
    // The refusal comes from the lock and names the path as the caller gave it, link or not.
    EXPECT_EQ(status.message, second + ": in use by another run");
    EXPECT_EQ(refused.owner, nullptr);
  }

  cartlink::DeviceLink link = cartlink::makeDeviceLink(first.driver, first.clock);
  ASSERT_TRUE(cartlink::open(link, cartlink::kDeviceDescription));
  cartlink::powerOn(link);
  platform::Backend meanwhile;
  // Still refused after open and powerOn: the lock lasts until the close.
  EXPECT_FALSE((status = makeVirtualBackend(path.c_str(), meanwhile)).ok());
  EXPECT_TRUE(cartlink::powerOff(link));
  // keptAtClose reports true after a successful save.
  EXPECT_TRUE(first.keptAtClose(first.owner.get()));

  // Closed and saved (under a new file of the same name): the next run's.
  platform::Backend next;
  // saveOnClose released the lock, so a new backend on the same path succeeds.
  EXPECT_TRUE((status = makeVirtualBackend(path.c_str(), next)).ok()) << status.message;
}

}  // namespace
}  // namespace vprog
