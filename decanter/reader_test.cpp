// The copy tool's device run on a recording driver: the exact traffic of
// the device steps, and how a failed transfer, a failed power-off and a
// missing programmer end the run.
#include "cartlink/testing/recording_reporter.h"
#include "decanter/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/program_run.h"
#include "platform/testing/recording_driver.h"

namespace decanter {
namespace {

using platform::testing::bytesOf;
using platform::testing::CallKind;
using platform::testing::callsOf;
using platform::testing::folderEntries;
using platform::testing::ManualClock;
using platform::testing::readWholeFile;
using platform::testing::RecordingDriver;
using platform::testing::ScriptedFault;
using platform::testing::TempDir;
using platform::testing::writeWholeFile;

// What the scripted cartridge shows at a bus address outside the header.
std::uint8_t busByte(std::uint32_t address) { return static_cast<std::uint8_t>((address * 37u) >> 5); }

// A device that answers every CMD_READ_BLOCK: the header block at 00:FC00,
// elsewhere busByte of each address.
struct ScriptedCart {
  RecordingDriver fake;
  ManualClock time;
  HeaderBlock header;

  ScriptedCart() {
    fake.clock = &time;
    fake.onWrite = [this](RecordingDriver& d, const std::vector<std::uint8_t>& bytes) {
      if (bytes.size() != 4 || bytes[0] != cartlink::CMD_READ_BLOCK) return;
      const std::uint32_t address = bytes[1] | (bytes[2] << 8) | (bytes[3] << 16);
      for (std::uint32_t i = 0; i < cartlink::kBlockSize; ++i) {
        d.replies.push_back(address == kHeaderBlockAddress ? header.bytes[i] : busByte(address + i));
      }
    };
  }
  void setHeader(std::uint8_t mapMode, std::uint8_t type, std::uint8_t romCode, std::uint8_t sramCode) {
    header.bytes[0x3D5] = mapMode;
    header.bytes[0x3D6] = type;
    header.bytes[0x3D7] = romCode;
    header.bytes[0x3D8] = sramCode;
  }
  std::function<platform::Backend()> chooser() {
    return [this] {
      return platform::Backend{platform::testing::recordingDriver(fake),
                               platform::testing::manualClock(time), nullptr};
    };
  }
};

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run(ScriptedCart& cart, const std::string& rom, const std::string& sram) {
  cartlink::testing::RecordingReporter record;
  record.dots = false;  // the copy tool shows none
  ::testing::internal::CaptureStderr();
  const int status = FP_Reader(PatchList{}, rom, sram, cart.chooser(), false, nullptr, {}, record.reporter);
  std::string out = record.take();
  return {status, out, ::testing::internal::GetCapturedStderr()};
}

std::vector<std::uint8_t> readCommand(std::uint32_t address) {
  return bytesOf({0x52, static_cast<int>(address & 0xFF), static_cast<int>((address >> 8) & 0xFF),
                  static_cast<int>(address >> 16)});
}

std::string afterDump(const std::string& out) {
  const std::size_t end = out.find("\n\n");
  return end == std::string::npos ? out : out.substr(end + 2);
}

TEST(CopyDeviceSteps, AHiRomCartridgeWithSaveRam) {
  TempDir dir;
  ScriptedCart cart;
  cart.setHeader(0x21, 0x02, 0x00, 0x01);  // 1 KB of ROM, 2 KB of save RAM
  const Outcome o = run(cart, dir.file("game.sfc"), dir.file("game.srm"));
  EXPECT_EQ(o.status, kExitOk);
  EXPECT_EQ(afterDump(o.out), "Reading 8K ROM\n");
  EXPECT_EQ(o.err, "");

  std::vector<std::vector<std::uint8_t>> expected = {bytesOf({0x50, 0x01}), bytesOf({0x43, 0x01}),
                                                     readCommand(0x00FC00)};
  // At least one whole chunk, also for 1 KB of ROM.
  for (std::uint32_t i = 0; i < 32; ++i) expected.push_back(readCommand(0xC00000 + i * 0x400));
  expected.push_back(bytesOf({0x43, 0x00}));
  // The save RAM window is 8 KB a bank: eight blocks in each of four banks.
  for (std::uint32_t i = 0; i < 32; ++i) {
    expected.push_back(readCommand(0x306000 + (i / 8) * 0x10000 + (i % 8) * 0x400));
  }
  expected.push_back(bytesOf({0x50, 0x00}));
  std::vector<std::vector<std::uint8_t>> writes;
  for (const auto& call : callsOf(cart.fake, CallKind::Write)) writes.push_back(call.bytes);
  EXPECT_EQ(writes, expected);

  std::vector<platform::Dword> reads;
  for (const auto& call : callsOf(cart.fake, CallKind::Read)) reads.push_back(call.asked);
  EXPECT_EQ(reads, (std::vector<platform::Dword>{1024, 32768, 32768}));
  EXPECT_EQ(cart.time.pauses, (std::vector<std::uint32_t>{400, 400}));
  EXPECT_EQ(cart.fake.calls.back().kind, CallKind::Close);

  std::vector<std::uint8_t> rom(1024), sram(2048);
  for (std::uint32_t i = 0; i < rom.size(); ++i) rom[i] = busByte(0xC00000 + i);
  for (std::uint32_t i = 0; i < sram.size(); ++i) sram[i] = busByte(0x306000 + i);
  EXPECT_EQ(readWholeFile(dir.file("game.sfc")), rom);
  EXPECT_EQ(readWholeFile(dir.file("game.srm")), sram);
}

TEST(CopyDeviceSteps, FailuresEndTheRunWithTheSlotSwitchedOff) {
  const std::vector<std::uint8_t> earlier(3000, 0x5A);
  struct Case {
    const char* what;
    std::uint8_t mapMode;
    ScriptedFault fault;
    std::string out;  // after the header dump, or all of it without one
    std::string err;
    std::size_t writes;  // all of them, the power-off included
  };
  const std::string powerOffLine = "decanter: the power-off write failed; the slot may still be powered\n";
  const Case cases[] = {
      {"the header block comes short", 0x20, {CallKind::Read, 0, platform::kFtOk, 1000},
       "Device I/O failed\n", "", 4},
      {"the control write fails", 0x20, {CallKind::Write, 1, platform::kFtIoError, 0},
       "Device I/O failed\n", "", 3},
      {"the third ROM chunk fails", 0x20, {CallKind::Read, 3, platform::kFtIoError, 0},
       "Reading 8,192K ROM\nDevice I/O failed\n", "", 3 + 3 * 32 + 1},
      {"the power-off write fails", 0x2A, {CallKind::Write, 3, platform::kFtIoError, 0},
       "FP_Reader: Mode not supported\n", powerOffLine, 4},
      {"no programmer answers", 0x20, {CallKind::Open, 0, platform::kFtDeviceNotFound, 0},
       "Device not found\n", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeWholeFile(dir.file("game.sfc"), earlier);
    ScriptedCart cart;
    cart.setHeader(c.mapMode, 0x02, 0x0A, 0x03);  // 1 MB of ROM, 8 KB of save RAM
    cart.fake.faults = {c.fault};
    const Outcome o = run(cart, dir.file("game.sfc"), dir.file("game.srm"));
    EXPECT_EQ(o.status, kExitFailed);
    EXPECT_EQ(afterDump(o.out), c.out);
    EXPECT_EQ(o.err, c.err);
    // Nothing more is asked of the board after the failure but the power-off.
    const auto writes = callsOf(cart.fake, CallKind::Write);
    ASSERT_EQ(writes.size(), c.writes);
    if (c.writes > 0) {
      EXPECT_EQ(writes.back().asked, 2u);
      EXPECT_EQ(cart.fake.calls.back().kind, CallKind::Close);
    } else {
      EXPECT_EQ(cart.fake.calls.back().kind, CallKind::Open) << "nothing is closed";
    }
    EXPECT_EQ(readWholeFile(dir.file("game.sfc")), earlier);
    EXPECT_EQ(folderEntries(dir.path), std::vector<std::string>{"game.sfc"});
  }
}

}  // namespace
}  // namespace decanter
