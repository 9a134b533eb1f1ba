#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "cartlink/cartlink.h"
#include "cartlink/testing/link_rig.h"
#include "cartlink/testing/recording_reporter.h"
#include "platform/stop_signal.h"
#include "platform/testing/recording_driver.h"

namespace cartlink {
namespace {

using platform::testing::bytesOf;
using platform::testing::CallKind;
using platform::testing::callsOf;
using platform::testing::RecordingDriver;
using platform::testing::ScriptedFault;
using platform::testing::writeSizes;
using platform::testing::writtenStream;

using testing::LinkRig;

// One rig per test, its parts under short names; table cases that each need
// a fresh device and link make their own LinkRig.
struct LinkFixture : ::testing::Test {
  LinkRig own;
  RecordingDriver& fake = own.fake;
  platform::testing::ManualClock& time = own.time;
  DeviceLink& link = own.link;
  cartlink::testing::RecordingReporter& report = own.report;

  void openLink() {
    ASSERT_TRUE(open(link, kDeviceDescription));
    fake.calls.clear();
  }
};

TEST_F(LinkFixture, OpensByDescription) {
  ASSERT_TRUE(open(link, "USB ROMWRIGHT"));
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(fake.calls[0].description, "USB ROMWRIGHT");
  close(link);
  EXPECT_EQ(callsOf(fake, CallKind::Close).size(), 1u);
  EXPECT_EQ(link.handle, nullptr);
}

// The latency timer and the timeouts are set right after the open where the
// driver has the calls; a driver without them, or one that refuses them,
// still gives an open link.
TEST(LinkOpen, SetsTheLatencyTimerAndTimeoutsWhereTheDriverCan) {
  constexpr platform::FtStatus kNotSupported = 17;
  struct Case {
    const char* what;
    bool withSettings;
    bool refused;
    std::vector<std::string> settings;
  };
  const std::vector<std::string> both = {"latency timer 2", "timeouts 5000 5000"};
  for (const Case& c : {Case{"no optional calls", false, false, {}},
                        Case{"both calls", true, false, both},
                        Case{"both refused", true, true, both}}) {
    LinkRig rig;
    if (c.withSettings) rig.driver = platform::testing::recordingDriverWithSettings(rig.fake);
    if (c.refused) {
      rig.fake.faults.push_back({CallKind::Setting, 0, kNotSupported, 0});
      rig.fake.faults.push_back({CallKind::Setting, 1, kNotSupported, 0});
    }
    ASSERT_TRUE(open(rig.link, kDeviceDescription)) << c.what;
    // Settings come straight after the open, before anything is sent.
    ASSERT_FALSE(rig.fake.calls.empty());
    EXPECT_EQ(rig.fake.calls[0].kind, CallKind::Open) << c.what;
    std::vector<std::string> settings;
    for (std::size_t i = 1; i < rig.fake.calls.size(); ++i) {
      EXPECT_EQ(rig.fake.calls[i].kind, CallKind::Setting) << c.what;
      settings.push_back(rig.fake.calls[i].description);
    }
    EXPECT_EQ(settings, c.settings) << c.what;
    setControl(rig.link, 0x01);
    EXPECT_FALSE(rig.link.ioFailed) << c.what;
  }
}

TEST_F(LinkFixture, FailedOpenSendsNothingAndClosesNothing) {
  fake.faults.push_back({CallKind::Open, 0, platform::kFtDeviceNotFound, 0});
  EXPECT_FALSE(open(link, kDeviceDescription));
  close(link);
  EXPECT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(fake.calls[0].kind, CallKind::Open);
}

TEST_F(LinkFixture, ReadBlocksSendsEachCommandThenReceivesOnce) {
  openLink();
  fake.replies.resize(32 * kBlockSize);
  std::iota(fake.replies.begin(), fake.replies.end(), 0);
  std::vector<std::uint8_t> chunk(kChunkSize);
  readBlocks(link, 0x018000, 32, chunk.data());

  auto writes = callsOf(fake, CallKind::Write);
  ASSERT_EQ(writes.size(), 32u);
  EXPECT_EQ(writes[0].bytes, bytesOf({0x52, 0x00, 0x80, 0x01}));
  EXPECT_EQ(writes[1].bytes, bytesOf({0x52, 0x00, 0x84, 0x01}));
  EXPECT_EQ(writes[31].bytes, bytesOf({0x52, 0x00, 0xFC, 0x01}));
  auto reads = callsOf(fake, CallKind::Read);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].asked, 32768u);
  EXPECT_EQ(fake.calls.back().kind, CallKind::Read);
  EXPECT_EQ(chunk[1025], 1);  // the first 1024 bytes answer the first command
  EXPECT_FALSE(link.ioFailed);
}

TEST_F(LinkFixture, ReadBlockListFollowsTheListOrder) {
  openLink();
  fake.replies.resize(2 * kBlockSize);
  const BusAddress list[2] = {0x00FC00, 0x400000};
  std::vector<std::uint8_t> out(2 * kBlockSize);
  readBlockList(link, list, 2, out.data());
  EXPECT_EQ(writtenStream(fake), bytesOf({0x52, 0x00, 0xFC, 0x00, 0x52, 0x00, 0x00, 0x40}));
  EXPECT_EQ(writeSizes(fake), (std::vector<platform::Dword>{4, 4}));
  EXPECT_EQ(callsOf(fake, CallKind::Read)[0].asked, 2048u);
}

TEST_F(LinkFixture, BlockWritesAreHeadThenData) {
  openLink();
  std::vector<std::uint8_t> data(kBlockSize, 0xA5);
  writeBlock(link, 0x700400, data.data());
  flashBlock(link, 0x058400, data.data());
  EXPECT_EQ(writeSizes(fake), (std::vector<platform::Dword>{4, 1024, 4, 1024}));
  auto writes = callsOf(fake, CallKind::Write);
  EXPECT_EQ(writes[0].bytes, bytesOf({0x57, 0x00, 0x04, 0x70}));
  EXPECT_EQ(writes[2].bytes, bytesOf({0x46, 0x00, 0x84, 0x05}));
  EXPECT_EQ(writes[3].bytes, data);
  // The flash status is collected later with its batch, not per block.
  EXPECT_TRUE(callsOf(fake, CallKind::Read).empty());
}

TEST_F(LinkFixture, SingleCommandOperations) {
  openLink();
  fake.replies = {0xC8, 0x01};
  EXPECT_EQ(readByte(link, 0x008000), 0xC8);
  EXPECT_EQ(readStatus(link), 0x01);
  writeByte(link, 0x008AAA, 0xAA);
  setControl(link, 0x01);
  const WriteCycle cycles[3] = {{0x008AAA, 0xAA}, {0x008555, 0x55}, {0x008AAA, 0xA0}};
  setProgramSequence(link, cycles);
  EXPECT_EQ(writeSizes(fake), (std::vector<platform::Dword>{4, 1, 5, 2, 13}));
  EXPECT_FALSE(link.ioFailed);
}

// It says whether the write went out whole: a short power-off may have left
// the slot powered.
TEST_F(LinkFixture, CopyToolPowerPausesWhateverTheWriteReturned) {
  openLink();
  fake.faults.push_back({CallKind::Write, 0, platform::kFtIoError, 0});
  fake.faults.push_back({CallKind::Write, 1, platform::kFtOk, 1});
  EXPECT_FALSE(setPower(link, 0x01));
  EXPECT_FALSE(setPower(link, 0x00));
  EXPECT_TRUE(setPower(link, 0x00));
  EXPECT_EQ(time.pauses, (std::vector<std::uint32_t>{400, 400, 400}));
  ASSERT_EQ(writeSizes(fake), (std::vector<platform::Dword>{0, 1, 2}));
  EXPECT_EQ(callsOf(fake, CallKind::Write)[2].bytes, bytesOf({0x50, 0x00}));
  EXPECT_FALSE(link.ioFailed);
}

// After a failed transfer the copy tool's power-off still reaches the board.
TEST_F(LinkFixture, CopyToolPowerOffGoesOutAfterAnIoFailure) {
  openLink();
  fake.faults.push_back({CallKind::Read, 0, platform::kFtOk, 0});
  std::vector<std::uint8_t> block(kBlockSize);
  readBlock(link, 0x00FC00, block.data());
  ASSERT_TRUE(link.ioFailed);
  setPower(link, 0x00);
  EXPECT_EQ(callsOf(fake, CallKind::Write).back().bytes, bytesOf({0x50, 0x00}));
}

// The power-on pause only follows a write that went through.
TEST_F(LinkFixture, PowerOnPauseRule) {
  const struct {
    const char* what;
    bool fault;
    platform::FtStatus status;
    platform::Dword done;
    std::vector<std::uint32_t> pauses;
  } cases[] = {
      {"write went through", false, 0, 0, {400}},
      {"write failed", true, platform::kFtIoError, 2, {}},
      {"nothing written", true, platform::kFtOk, 0, {}},
  };
  for (const auto& c : cases) {
    LinkRig rig;
    RecordingDriver& d = rig.fake;
    platform::testing::ManualClock& t = rig.time;
    DeviceLink& l = rig.link;
    ASSERT_TRUE(open(l, kDeviceDescription));
    if (c.fault) d.faults.push_back({CallKind::Write, 0, c.status, c.done});
    powerOn(l);
    auto writes = callsOf(d, CallKind::Write);
    ASSERT_EQ(writes.size(), 1u) << c.what;
    EXPECT_EQ(writes[0].asked, 2u) << c.what;
    if (!c.fault) {
      EXPECT_EQ(writes[0].bytes, bytesOf({0x50, 0x01}));
    }
    EXPECT_EQ(t.pauses, c.pauses) << c.what;
    EXPECT_FALSE(l.ioFailed) << c.what;  // power writes never count as I/O failures
  }
}

TEST_F(LinkFixture, PowerOffIsOneFourByteWriteBetweenPauses) {
  openLink();
  powerOff(link);
  auto writes = callsOf(fake, CallKind::Write);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].bytes, bytesOf({0x43, 0x00, 0x50, 0x00}));
  EXPECT_EQ(writes[0].atMs, 200u);
  EXPECT_EQ(time.pauses, (std::vector<std::uint32_t>{200, 200}));
  EXPECT_EQ(fake.calls.back().kind, CallKind::Close);
}

TEST_F(LinkFixture, PowerOffSkipsItsSecondPauseWhenTheWriteFails) {
  openLink();
  fake.faults.push_back({CallKind::Write, 0, platform::kFtIoError, 0});
  powerOff(link);
  EXPECT_EQ(time.pauses, (std::vector<std::uint32_t>{200}));
  EXPECT_EQ(fake.calls.back().kind, CallKind::Close);
}

// Only a power-off write that went out whole is sure to have switched the
// slot off; the pause after it still follows any write that moved a byte.
TEST(PowerOffResult, TrueOnlyWhenTheWholeWriteWentThrough) {
  const struct {
    const char* what;
    bool fault;
    platform::FtStatus status;
    platform::Dword done;
    bool result;
    std::vector<std::uint32_t> pauses;
  } cases[] = {
      {"went through", false, platform::kFtOk, 4, true, {200, 200}},
      {"failed", true, platform::kFtIoError, 0, false, {200}},
      {"failed after all four bytes", true, platform::kFtIoError, 4, false, {200}},
      {"short", true, platform::kFtOk, 2, false, {200, 200}},
      {"nothing written", true, platform::kFtOk, 0, false, {200}},
  };
  for (const auto& c : cases) {
    for (bool forced : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (forced ? ", forced" : ""));
      LinkRig rig;
      ASSERT_TRUE(open(rig.link, kDeviceDescription));
      rig.fake.replies = {0x00};  // the forced power-off's status request
      // The forced power-off's write comes after its 32 resync writes.
      if (c.fault) rig.fake.faults.push_back({CallKind::Write, forced ? 32 : 0, c.status, c.done});
      rig.report.take();
      bool result = forced ? forcePowerOff(rig.link) : powerOff(rig.link);
      rig.report.take();
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(rig.time.pauses, c.pauses);
      EXPECT_EQ(rig.fake.calls.back().kind, CallKind::Close);
    }
  }
}

TEST_F(LinkFixture, ForcedPowerOffFlushesWithZerosAndNeverPowersOn) {
  openLink();
  fake.replies = {0x01};
  report.take();
  EXPECT_TRUE(forcePowerOff(link));
  EXPECT_EQ(report.take(), "Power Off\n");

  auto sizes = writeSizes(fake);
  ASSERT_EQ(sizes.size(), 34u);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(sizes[i], 32u);
  auto stream = writtenStream(fake);
  EXPECT_EQ(std::vector<std::uint8_t>(stream.begin(), stream.begin() + 1024),
            std::vector<std::uint8_t>(1024, 0));
  // The power-off, then a status request: its reply shows the board took
  // the power-off up and did not merely leave it in the USB bridge.
  auto writes = callsOf(fake, CallKind::Write);
  EXPECT_EQ(writes[32].bytes, bytesOf({0x43, 0x00, 0x50, 0x00}));
  EXPECT_EQ(writes[33].bytes, bytesOf({0x53}));
  auto reads = callsOf(fake, CallKind::Read);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].asked, 1u);
  EXPECT_EQ(time.pauses, (std::vector<std::uint32_t>{200, 200}));
  EXPECT_EQ(fake.calls.back().kind, CallKind::Close);
}

// A board that stopped answering keeps every write waiting for the whole
// transfer timeout: the forced power-off gives up at the first write that
// does not go out whole, sends nothing after it and closes. A power-off the
// board took but never answered for is no success either.
TEST(ForcedPowerOff, GivesUpAtTheFirstWriteTheBoardDoesNotTake) {
  const struct {
    const char* what;
    std::vector<ScriptedFault> faults;
    bool reply;
    std::size_t writes;
    std::vector<std::uint32_t> pauses;
  } cases[] = {
      {"the first resync write times out", {{CallKind::Write, 0, platform::kFtOk, 12}}, true, 1, {}},
      {"a later resync write fails", {{CallKind::Write, 9, platform::kFtIoError, 0}}, true, 10, {}},
      {"the power-off write times out", {{CallKind::Write, 32, platform::kFtOk, 0}}, true, 33, {200}},
      {"the status request times out", {{CallKind::Write, 33, platform::kFtOk, 0}}, true, 34,
       {200, 200}},
      {"the reply fails", {{CallKind::Read, 0, platform::kFtIoError, 0}}, true, 34, {200, 200}},
      {"the board took everything and answers nothing", {}, false, 34, {200, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LinkRig rig;
    ASSERT_TRUE(open(rig.link, kDeviceDescription));
    if (c.reply) rig.fake.replies = {0x00};
    rig.fake.faults = c.faults;
    rig.report.take();
    EXPECT_FALSE(forcePowerOff(rig.link));
    EXPECT_EQ(rig.report.take(), "Power Off\n");
    EXPECT_EQ(callsOf(rig.fake, CallKind::Write).size(), c.writes);
    EXPECT_EQ(rig.time.pauses, c.pauses);
    EXPECT_EQ(rig.fake.calls.back().kind, CallKind::Close);
  }
}

// A short or failed transfer marks the link, and nothing more reaches the device.
TEST_F(LinkFixture, FailedTransfersAreStickyIoFailures) {
  const struct {
    const char* what;
    ScriptedFault fault;
  } cases[] = {
      {"failed write", {CallKind::Write, 3, platform::kFtIoError, 0}},
      {"short write", {CallKind::Write, 3, platform::kFtOk, 2}},
      {"failed read", {CallKind::Read, 0, platform::kFtIoError, 32768}},
      {"short read", {CallKind::Read, 0, platform::kFtOk, 1000}},
  };
  for (const auto& c : cases) {
    LinkRig rig;
    RecordingDriver& d = rig.fake;
    DeviceLink& l = rig.link;
    ASSERT_TRUE(open(l, kDeviceDescription));
    d.replies.resize(2 * kChunkSize);
    d.faults.push_back(c.fault);
    std::vector<std::uint8_t> chunk(kChunkSize);
    readBlocks(l, 0x008000, 32, chunk.data());
    EXPECT_TRUE(l.ioFailed) << c.what;
    std::size_t callsBefore = d.calls.size();
    readBlocks(l, 0x018000, 32, chunk.data());
    setControl(l, 0x00);
    EXPECT_EQ(d.calls.size(), callsBefore) << c.what;
    // The power-off still goes out.
    powerOff(l);
    EXPECT_EQ(callsOf(d, CallKind::Write).back().bytes, bytesOf({0x43, 0x00, 0x50, 0x00}))
        << c.what;
    EXPECT_EQ(d.calls.back().kind, CallKind::Close) << c.what;
  }
}

// A stop (Ctrl-C here) lands while the fifth of a chunk's 32 read commands
// is on its way, as it would in the driver. That chunk is read to its end, so
// the board owes nothing and holds no half command; nothing else starts, and
// the power-off still goes out.
TEST(LinkStop, TheOperationUnderWayFinishesAndNoOtherStarts) {
  platform::catchStopSignals();
  platform::clearStopSignal();
  LinkRig rig;
  ASSERT_TRUE(open(rig.link, kDeviceDescription));
  rig.fake.replies.resize(2 * kChunkSize);
  int writes = 0;
  rig.fake.onWrite = [&](RecordingDriver&, const std::vector<std::uint8_t>&) {
    if (++writes == 5) platform::raiseStopSignal(SIGINT);
  };
  std::vector<std::uint8_t> chunk(kChunkSize);
  readBlocks(rig.link, 0x008000, 32, chunk.data());
  EXPECT_EQ(callsOf(rig.fake, CallKind::Write).size(), 32u);
  ASSERT_EQ(callsOf(rig.fake, CallKind::Read).size(), 1u);
  EXPECT_EQ(callsOf(rig.fake, CallKind::Read)[0].bytes.size(), kChunkSize);
  EXPECT_FALSE(rig.link.ioFailed);

  const std::size_t callsBefore = rig.fake.calls.size();
  const std::uint8_t block[kBlockSize] = {};
  const std::uint8_t command[1] = {0x53};
  readBlocks(rig.link, 0x018000, 32, chunk.data());
  readByte(rig.link, 0x008000);
  writeBlock(rig.link, 0x700000, block);
  setControl(rig.link, 0x00);
  send(rig.link, command, 1);
  receive(rig.link, chunk.data(), 1);
  powerOn(rig.link);
  EXPECT_EQ(rig.fake.calls.size(), callsBefore);
  EXPECT_TRUE(rig.link.ioFailed);

  EXPECT_TRUE(powerOff(rig.link));
  EXPECT_EQ(callsOf(rig.fake, CallKind::Write).back().bytes, bytesOf({0x43, 0x00, 0x50, 0x00}));
  EXPECT_EQ(rig.fake.calls.back().kind, CallKind::Close);
  platform::clearStopSignal();
}

}  // namespace
}  // namespace cartlink
