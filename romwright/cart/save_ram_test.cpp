/*
 * Tests reading, writing and clearing the save RAM against a CartBench, whose virtual board
 * decodes the commands the recording fake driver takes and answers from bench.game. Each case
 * fills bench.game.sram after the bench is built, then drains the report with take() so that only
 * the operation's own text is compared. Checks cover the printed text, the bytes of each recorded
 * driver write, the size of the driver read, and the file or cartridge contents left afterwards.
 */
#include "romwright/cart/save_ram.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cartlink/stdout_reporter.h"
#include "platform/testing/program_run.h"
#include "files/output_file.h"
#include "romwright/cart/testing/cart_bench.h"

namespace romwright {
namespace {

using platform::testing::bytesOf;
using platform::testing::CallKind;
using platform::testing::callsOf;
using platform::testing::readWholeFile;
using platform::testing::TempDir;
using platform::testing::writeWholeFile;
using testing::CartBench;
using testing::distinctRom;
using platform::testing::folderEntries;

constexpr std::size_t KB = 1024;

// Tiles unit until size is reached, then cuts to size; when unit is already longer, the result is
// just its first size bytes, as for a 32 KB chip read as 16 KB.
std::vector<std::uint8_t> repeated(const std::vector<std::uint8_t>& unit, std::size_t size) {
  std::vector<std::uint8_t> out;
  while (out.size() < size) out.insert(out.end(), unit.begin(), unit.end());
  out.resize(size);
  return out;
}

// Joins the parts in order; {a, b, a, b} of 8 KB each gives 32 KB whose two 16 KB halves are
// equal.
std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Traces of the halving: {a, b, a, b} passes 32 KB→16 KB and stops at a≠b, giving 16384; {a, b, d,
// d} fails the first comparison at once, so its equal later quarters are never looked at; 32 KB of
// 0x5A halves down to the 2 KB floor; a HiROM window of 8 KB sees only the first 8 KB of a 32 KB
// chip.
TEST(ReadSaveRam, TheSizeIsFoundByHalvingFromTheStart) {
  // Different seeds, so a, b and d differ from one another.
  const auto a = distinctRom(8 * KB, 1), b = distinctRom(8 * KB, 2), d = distinctRom(8 * KB, 3);
  // 16 KB whose copy differs in its last byte only: halves are compared whole.
  const auto x = distinctRom(16 * KB, 4);
  auto xLastByteOff = x;
  xLastByteOff.back() ^= 0x01;
  struct Case {
    const char* what;
    bool hiRom;
    std::vector<std::uint8_t> sram;
    std::size_t expected;
  };
  const Case cases[] = {
      {"32 KB", false, distinctRom(32 * KB), 32768},
      {"equal 16 KB halves, different 8 KB quarters", false, concat({a, b, a, b}), 16384},
      {"8 KB chip", false, a, 8192},
      {"4 KB chip", false, distinctRom(4 * KB), 4096},
      {"2 KB chip", false, distinctRom(2 * KB), 2048},
      {"one value throughout", false, std::vector<std::uint8_t>(32 * KB, 0x5A), 2048},
      {"later halves equal, first ones not", false, concat({a, b, d, d}), 32768},
      {"halves differ in the last byte only", false, concat({x, xLastByteOff}), 32768},
      {"HiROM window holds 8 KB of a larger chip", true, distinctRom(32 * KB), 8192},
      {"HiROM 2 KB chip", true, distinctRom(2 * KB), 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CartBench bench(c.hiRom);
    bench.game.sram = c.sram;
    TempDir dir;
    // Drops the text left by the bench's own open and power-on.
    bench.rig.report.take();
    bool ok = readSaveRam(bench.session, dir.file("game.srm").c_str());
    std::string out = bench.rig.report.take();
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "Reading Save RAM...\nRead " + std::to_string(c.expected) + " Bytes\n");
    auto file = readWholeFile(dir.file("game.srm"));
    EXPECT_EQ(file, std::vector<std::uint8_t>(repeated(c.sram, c.expected)));
  }
}

TEST(ReadSaveRam, TheWindowFollowsTheMapMode) {
  for (bool hiRom : {false, true}) {
    SCOPED_TRACE(hiRom ? "HiROM" : "LoROM");
    CartBench bench(hiRom);
    bench.game.sram = distinctRom(8 * KB);
    TempDir dir;
    bench.rig.report.take();
    readSaveRam(bench.session, dir.file("game.srm").c_str());
    bench.rig.report.take();
    // One 1 KB block per KB of window: 8 for HiROM's 8 KB, 32 for LoROM's 32 KB.
    std::size_t blocks = hiRom ? 8 : 32;
    auto writes = callsOf(bench.rig.fake, CallKind::Write);
    // The control write, one read command per block, then the control back to rest; asserted first
    // because the checks below index into writes.
    ASSERT_EQ(writes.size(), blocks + 2);
    EXPECT_EQ(writes.front().bytes, bytesOf({0x43, hiRom ? 0x00 : 0x01}));
    // The address follows the 0x52 byte low byte first: 00 00 70 is 0x700000, 00 60 30 is
    // 0x306000; the last block sits at bank offset 0x7C00 in both modes.
    EXPECT_EQ(writes[1].bytes, hiRom ? bytesOf({0x52, 0x00, 0x60, 0x30})
                                     : bytesOf({0x52, 0x00, 0x00, 0x70}));
    EXPECT_EQ(writes[blocks].bytes, hiRom ? bytesOf({0x52, 0x00, 0x7C, 0x30})
                                          : bytesOf({0x52, 0x00, 0x7C, 0x70}));
    EXPECT_EQ(writes.back().bytes, bytesOf({0x43, 0x00}));
    auto reads = callsOf(bench.rig.fake, CallKind::Read);
    ASSERT_EQ(reads.size(), 1u);
    // The whole window comes back in a single driver read.
    EXPECT_EQ(reads[0].asked, blocks * KB);
  }
}

// Neither a path under a missing folder nor a folder can be created, so only the open error is
// printed and no write reaches the driver.
TEST(ReadSaveRam, FailuresLeaveTheEarlierFileAndNothingElse) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  const auto earlier = distinctRom(2 * KB, 5);
  writeWholeFile(dir.file("game.srm"), earlier);

  for (const std::string& path : {dir.file("missing/game.srm"), dir.file("folder")}) {
    SCOPED_TRACE(path);
    CartBench bench;
    bench.game.sram = distinctRom(32 * KB);
    bench.rig.report.take();
    EXPECT_FALSE(readSaveRam(bench.session, path.c_str()));
    EXPECT_EQ(bench.rig.report.take(),
              "Reading Save RAM...\nERROR: Could not open " + path + "\n");
    EXPECT_EQ(bench.writeCount(), 0u);
  }

  {
    SCOPED_TRACE("the link fails");
    CartBench bench;
    bench.game.sram = distinctRom(32 * KB);
    // The first read yields 1000 bytes of the 32 KB asked, with an OK status; the test expects
    // this short read to set ioFailed and stop after the opening line.
    bench.rig.fake.faults = {
        {.kind = CallKind::Read, .occurrence = 0, .status = platform::kFtOk, .done = 1000}};
    bench.rig.report.take();
    EXPECT_FALSE(readSaveRam(bench.session, dir.file("game.srm").c_str()));
    EXPECT_EQ(bench.rig.report.take(), "Reading Save RAM...\n");
    EXPECT_TRUE(bench.rig.link.ioFailed);
  }

#ifndef _WIN32  // no file size limit on Windows
  {
    SCOPED_TRACE("the disk is full");
    // 1000 bytes is below the 32 KB the read writes; the child returns true when readSaveRam
    // fails, so exit code 0 means the failure was seen.
    auto run = testing::runWithFileSizeLimit(1000, [&] {
      CartBench bench;
      // The child's texts reach the parent through its standard output.
      bench.rig.link.reporter = &cartlink::stdoutReporter();
      bench.game.sram = distinctRom(32 * KB);
      return !readSaveRam(bench.session, dir.file("game.srm").c_str());
    });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out,
              "Reading Save RAM...\nERROR: Could not write " + dir.file("game.srm") + "\n");
  }
#endif

  // After all three failures the earlier 2 KB file is still there byte for byte, and no other
  // entry was left in either folder.
  EXPECT_EQ(readWholeFile(dir.file("game.srm")), earlier);
  EXPECT_EQ(folderEntries(dir.path), (std::vector<std::string>{"folder", "game.srm"}));
  EXPECT_TRUE(folderEntries(dir.file("folder")).empty());
}

TEST(ReadSaveRam, AFullDeviceIsWrittenInPlace) {
#ifdef _WIN32
  GTEST_SKIP() << "no /dev/full on Windows";
#else
  struct stat before {};
  ASSERT_EQ(lstat("/dev/full", &before), 0);
  ASSERT_TRUE(S_ISCHR(before.st_mode));
  // planOutput sends /dev/full straight to the device, so the write error comes from the device
  // itself.
  ASSERT_EQ(files::planOutput("/dev/full").kind, files::OutputTarget::Direct);
  CartBench bench;
  bench.game.sram = distinctRom(8 * KB);
  bench.rig.report.take();
  EXPECT_FALSE(readSaveRam(bench.session, "/dev/full"));
  EXPECT_EQ(bench.rig.report.take(),
            "Reading Save RAM...\nERROR: Could not write /dev/full\n");
  struct stat after {};
  ASSERT_EQ(lstat("/dev/full", &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  // The device node is still the same character device afterwards, not replaced by a regular file.
  EXPECT_EQ(after.st_rdev, before.st_rdev);
#endif
}

TEST(WriteSaveRam, WholeBlocksUpToTheWindow) {
  struct Case {
    std::size_t fileSize;
    bool hiRom;
    std::size_t expected;
  };
  // 100 rounds up to 1024 as (100 + 1023) / 1024 * 1024; 0 sends no block; 40000 caps at 32768; a
  // 32 KB file in HiROM caps at the 8 KB window; 8191 rounds to 8192.
  const Case cases[] = {
      {100, false, 1024}, {0, false, 0},        {40000, false, 32768},
      {32768, true, 8192}, {2048, false, 2048}, {8191, true, 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fileSize) + (c.hiRom ? " HiROM" : " LoROM"));
    CartBench bench(c.hiRom);
    const std::size_t windowSize = c.hiRom ? 8 * KB : 32 * KB;
    bench.game.sram.assign(windowSize, 0xAA);
    TempDir dir;
    const auto content = distinctRom(c.fileSize, 11);
    writeWholeFile(dir.file("save.srm"), content);

    bench.rig.report.take();
    EXPECT_TRUE(writeSaveRam(dir.file("save.srm").c_str(), bench.session));
    EXPECT_EQ(bench.rig.report.take(),
              "Writing Save RAM...\nWrote " + std::to_string(c.expected) + " Bytes\n");

    // Each block as its head in one write and its data in the next.
    auto sizes = platform::testing::writeSizes(bench.rig.fake);
    // 2 bytes for the control write, 4 for each block's head and 1024 for its data, then 2 more
    // for the control back to rest.
    std::vector<platform::Dword> expectedSizes = {2};
    for (std::size_t i = 0; i < c.expected / KB; ++i) {
      expectedSizes.push_back(4);
      expectedSizes.push_back(1024);
    }
    expectedSizes.push_back(2);
    EXPECT_EQ(sizes, expectedSizes);
    auto writes = callsOf(bench.rig.fake, CallKind::Write);
    EXPECT_EQ(writes.front().bytes, bytesOf({0x43, c.hiRom ? 0x00 : 0x01}));
    EXPECT_EQ(writes.back().bytes, bytesOf({0x43, 0x00}));
    if (c.expected > 0) {
      EXPECT_EQ(writes[1].bytes, c.hiRom ? bytesOf({0x57, 0x00, 0x60, 0x30})
                                         : bytesOf({0x57, 0x00, 0x00, 0x70}));
    }

    // The file's bytes, zeros to the end of the last block, the rest untouched.
    std::vector<std::uint8_t> expectedSram(windowSize, 0xAA);
    // The cartridge expects zeros over the rounded length, the file's bytes over as much of it as
    // they cover, and 0xAA from there to the end of the window.
    std::fill(expectedSram.begin(), expectedSram.begin() + static_cast<long>(c.expected), 0x00);
    std::copy(content.begin(),
              content.begin() + static_cast<long>(std::min(content.size(), c.expected)),
              expectedSram.begin());
    EXPECT_EQ(bench.game.sram, expectedSram);
  }
}

TEST(WriteSaveRam, AnUnreadableFileSendsNothing) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  for (const std::string& path : {dir.file("missing.srm"), dir.file("folder")}) {
    SCOPED_TRACE(path);
    CartBench bench;
    bench.rig.report.take();
    EXPECT_FALSE(writeSaveRam(path.c_str(), bench.session));
    EXPECT_EQ(bench.rig.report.take(),
              "Writing Save RAM...\nERROR: Could not open " + path + "\n");
    // The file is read before the control byte is set, so a failed read leaves the driver
    // untouched.
    EXPECT_EQ(bench.writeCount(), 0u);
  }
}

TEST(WriteSaveRam, ALinkFailureStopsAtTheFailingBlock) {
  CartBench bench;
  bench.game.sram.assign(32 * KB, 0xAA);
  TempDir dir;
  writeWholeFile(dir.file("save.srm"), distinctRom(32 * KB));
  // The data of the third block is not taken.
  bench.rig.fake.faults = {
      {.kind = CallKind::Write, .occurrence = 6, .status = platform::kFtIoError, .done = 0}};
  bench.rig.report.take();
  EXPECT_FALSE(writeSaveRam(dir.file("save.srm").c_str(), bench.session));
  EXPECT_EQ(bench.rig.report.take(), "Writing Save RAM...\n");
  EXPECT_TRUE(bench.rig.link.ioFailed);
  // Seven writes in total show that nothing follows the failing write, not even the closing
  // control write.
  EXPECT_EQ(bench.writeCount(), 7u);
}

TEST(ClearSaveRam, ZerosEveryBlockOfTheWindowSilently) {
  for (bool hiRom : {false, true}) {
    SCOPED_TRACE(hiRom ? "HiROM" : "LoROM");
    CartBench bench(hiRom);
    bench.game.sram.assign(32 * KB, 0xAA);
    bench.rig.report.take();
    EXPECT_TRUE(clearSaveRam(bench.session));
    EXPECT_EQ(bench.rig.report.take(), "");
    std::size_t blocks = hiRom ? 8 : 32;
    EXPECT_EQ(blockWrites(bench).size(), blocks);
    EXPECT_EQ(blockWrites(bench).front(), hiRom ? 0x306000u : 0x700000u);
    EXPECT_EQ(blockWrites(bench).back(), hiRom ? 0x307C00u : 0x707C00u);
    auto writes = callsOf(bench.rig.fake, CallKind::Write);
    EXPECT_EQ(writes.front().bytes, bytesOf({0x43, hiRom ? 0x00 : 0x01}));
    EXPECT_EQ(writes.back().bytes, bytesOf({0x43, 0x00}));
    // The HiROM window reaches the chip's first 8 KB only.
    EXPECT_EQ(std::count(bench.game.sram.begin(), bench.game.sram.end(), 0x00),
              static_cast<long>(blocks * KB));
  }
}

}  // namespace
}  // namespace romwright
