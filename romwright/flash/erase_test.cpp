#include "romwright/flash/erase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "romwright/cart/testing/cart_bench.h"
#include "romwright/cart/testing/cart_bench.h"
#include "virtual_programmer/testing/board_link.h"
#include "virtual_programmer/flash_chip.h"

namespace romwright {
namespace {

using platform::testing::bytesOf;
using platform::testing::CallKind;
using platform::testing::callsOf;
using platform::testing::RecordingDriver;
using testing::CartBench;
using testing::Slot;
using testing::poweredSession;
using vprog::testing::BoardLink;
using vprog::testing::flashCart;

constexpr int kUniformChip = 1;     // Atmel AT49BV322DT: 64 KB sectors up to its top boot sectors
constexpr int kBottomBootChip = 5;  // Spansion S29JL032H-22: eight 8 KB sectors first

// The virtual cartridge's chip for a row of the table.
vprog::FlashChipId chipOfRow(int row) {
  return {flashChipTable[row].manufacturerId, flashChipTable[row].deviceId};
}

std::vector<std::uint32_t> bootSectors() {
  return {0x0000, 0x2000, 0x4000, 0x6000, 0x8000, 0xA000, 0xC000, 0xE000};
}

// 64 KB sectors from `first` to `last`, both included.
std::vector<std::uint32_t> mainSectors(std::uint32_t first, std::uint32_t last) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t at = first; at <= last; at += 0x10000) out.push_back(at);
  return out;
}

std::vector<std::uint32_t> operator+(std::vector<std::uint32_t> a,
                                     const std::vector<std::uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct PlanCase {
  std::uint32_t size;
  bool hiRom;
  int chipRow;
  bool wholeChip;
  std::vector<std::uint32_t> sectors;
};

std::vector<PlanCase> planCases() {
  const bool lo = false;
  const bool hi = true;
  std::vector<PlanCase> cases = {
      {0x8000, lo, kUniformChip, false, {0}},
      {0x8000, lo, kBottomBootChip, false, bootSectors() + mainSectors(0x10000, 0x10000)},
      {0x18000, lo, kUniformChip, false, mainSectors(0, 0x10000)},
      {0x18000, lo, kBottomBootChip, false, bootSectors() + mainSectors(0x10000, 0x10000)},
      // A sector that starts exactly at the image's end is erased too.
      {0x20000, lo, kUniformChip, false, mainSectors(0, 0x20000)},
      {0x20000, lo, kBottomBootChip, false, bootSectors() + mainSectors(0x10000, 0x20000)},
      {0x300000, lo, kUniformChip, false, mainSectors(0, 0x300000)},
      {0x300000, lo, kBottomBootChip, false, bootSectors() + mainSectors(0x10000, 0x300000)},
  };
  for (int row : {kUniformChip, kBottomBootChip}) {
    cases.push_back({0x300001, lo, row, true, {}});
    cases.push_back({0, lo, row, true, {}});
    for (std::uint32_t size : {0x8000u, 0x18000u, 0x300000u})
      cases.push_back({size, hi, row, true, {}});
  }
  return cases;
}

std::string caseName(const PlanCase& c) {
  char text[64];
  std::snprintf(text, sizeof text, "0x%X bytes, %s, chip row %d", c.size,
                c.hiRom ? "HiROM" : "LoROM", c.chipRow);
  return text;
}

TEST(PlanErase, CoversTheImageWithTheChipsSectors) {
  for (const PlanCase& c : planCases()) {
    SCOPED_TRACE(caseName(c));
    ErasePlan plan =
        planErase(flashChipTable[c.chipRow], c.size, c.hiRom ? MapMode::HiRom : MapMode::LoRom);
    EXPECT_EQ(plan.wholeChip, c.wholeChip);
    EXPECT_EQ(plan.sectorOffsets, c.sectors);
  }
  // The 3 MB image: 49 sectors on a top-boot chip, 8 + 48 on a bottom-boot one.
  EXPECT_EQ(planErase(flashChipTable[kUniformChip], 0x300000, MapMode::LoRom).sectorOffsets.size(), 49u);
  EXPECT_EQ(planErase(flashChipTable[kBottomBootChip], 0x300000, MapMode::LoRom).sectorOffsets.size(), 56u);
}

// The first offsets of the sectors of the virtual chip that read all 0xFF,
// and of those that are neither all 0xFF nor all 0x00.
struct SectorStates {
  std::vector<std::uint32_t> erased;
  std::vector<std::uint32_t> mixed;
};

SectorStates sectorStates(const vprog::VirtualCart& cart) {
  SectorStates states;
  const vprog::ChipModel& model = *vprog::findChipModel(cart.chip.manufacturer, cart.chip.device);
  for (int i = 0; i < vprog::sectorCount(model); ++i) {
    const vprog::Sector sector = vprog::sectorAt(model, i);
    const auto first = cart.flash.begin() + sector.start;
    const auto last = first + sector.size;
    if (std::all_of(first, last, [](std::uint8_t b) { return b == 0xFF; })) {
      states.erased.push_back(sector.start);
    } else if (!std::all_of(first, last, [](std::uint8_t b) { return b == 0x00; })) {
      states.mixed.push_back(sector.start);
    }
  }
  return states;
}

std::vector<std::uint32_t> allSectors(int chipRow) {
  std::vector<std::uint32_t> out;
  const vprog::ChipModel& model = *vprog::findChipModel(flashChipTable[chipRow].manufacturerId,
                                                        flashChipTable[chipRow].deviceId);
  for (int i = 0; i < vprog::sectorCount(model); ++i)
    out.push_back(vprog::sectorAt(model, i).start);
  return out;
}

TEST(EraseFlash, ErasesThePlannedSectorsOfTheVirtualChip) {
  const std::regex framing("Flash Erase\\.\\.\\.\n(\\.+)\nDone! [0-9]+ Seconds\n\n");
  for (const PlanCase& c : planCases()) {
    SCOPED_TRACE(caseName(c));
    BoardLink bench(flashCart(chipOfRow(c.chipRow), c.hiRom, 0x00));
    CartSession session = poweredSession(bench, c.hiRom ? MapMode::HiRom : MapMode::LoRom);
    bench.report.take();
    ASSERT_TRUE(identifyFlashChip(session));
    bench.report.take();

    bench.report.take();
    bool erased = eraseFlash(session, c.size);
    std::string out = bench.report.take();
    EXPECT_TRUE(erased);
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(out, parts, framing)) << out;
    // The chip's typical sector erase takes well under a second: only the
    // closing dot of each wait.
    if (!c.wholeChip) {
      EXPECT_EQ(parts[1].length(), static_cast<long>(c.sectors.size()));
    }

    SectorStates states = sectorStates(bench.cart);
    EXPECT_EQ(states.erased, c.wholeChip ? allSectors(c.chipRow) : c.sectors);
    EXPECT_TRUE(states.mixed.empty());
    EXPECT_EQ(bench.violations(), "");
  }
}

// Answers every erase poll the recording driver sees: 0x00 (still erasing)
// until the poll numbered `erasedOnPoll` (from 1; 0 never), which reads
// 0xFF, and each poll moves the clock on by `pollCostMs`.
struct PollScript {
  int erasedOnPoll = 1;
  std::uint64_t pollCostMs = 0;
  int polls = 0;
};

bool isPoll(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() == 8 && bytes[0] == 0x43 && bytes[1] == 0x01 && bytes[2] == 0x72;
}

void answerPolls(CartBench& bench, PollScript& script) {
  bench.rig.fake.onWrite = [&bench, &script](RecordingDriver& fake,
                                         const std::vector<std::uint8_t>& bytes) {
    if (!isPoll(bytes)) return;
    ++script.polls;
    bench.rig.time.nowMs += script.pollCostMs;
    const bool erased = script.erasedOnPoll != 0 && script.polls >= script.erasedOnPoll;
    fake.replies.push_back(erased ? 0xFF : 0x00);
  };
}

std::size_t eraseStreamsSent(const CartBench& bench) {
  std::size_t n = 0;
  for (const auto& call : callsOf(bench.rig.fake, CallKind::Write))
    n += call.bytes.size() == 56 ? 1 : 0;
  return n;
}

TEST(EraseWait, ADotPerWholeSecondOfTheWaitAndAClosingOne) {
  struct Case {
    const char* what;
    bool wholeChip;
    std::uint64_t pollCostMs;
    int erasedOnPoll;
    bool done;
    std::size_t dots;
    int polls;
  };
  const Case cases[] = {
      {"erased at the first poll", false, 0, 1, true, 1, 1},
      {"erased after one second", false, 0, 21, true, 2, 21},
      // 700 ms per poll: 3.55 s of waiting are three whole seconds, however
      // late in a second the polls come.
      {"slow polls", false, 650, 6, true, 4, 6},
      {"a sector that never ends", false, 0, 0, false, 15, 300},
      {"a sector that never ends, slow polls", false, 650, 0, false, 15, 23},
      {"a whole chip that never ends", true, 0, 0, false, 120, 2400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CartBench bench(false, Slot::Scripted);
    PollScript script{.erasedOnPoll = c.erasedOnPoll, .pollCostMs = c.pollCostMs};
    answerPolls(bench, script);
    bench.rig.report.take();
    bool done = c.wholeChip ? eraseChip(bench.session) : eraseSector(bench.session, 0x10000);
    std::string out = bench.rig.report.take();
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(out, std::string(c.dots, '.'));
    EXPECT_EQ(script.polls, c.polls);
    // A 50 ms pause before every poll, and no other pause.
    EXPECT_EQ(bench.rig.time.pauses, std::vector<std::uint32_t>(static_cast<std::size_t>(c.polls), 50));
  }
}

TEST(EraseWait, TheEraseAndItsPollsGoOutByteForByte) {
  struct Case {
    const char* what;
    bool wholeChip;
    std::uint32_t offset;
    std::vector<std::uint8_t> lastCycle;  // after the framing 43 00 43 01
    std::vector<std::uint8_t> poll;
  };
  const Case cases[] = {
      {"sector at 0xE000, bus 01:E000", false, 0xE000, bytesOf({0x77, 0x00, 0xE0, 0x01, 0x30}),
       bytesOf({0x43, 0x01, 0x72, 0x00, 0xE0, 0x01, 0x43, 0x00})},
      {"whole chip", true, 0, bytesOf({0x77, 0xAA, 0x8A, 0x00, 0x10}),
       bytesOf({0x43, 0x01, 0x72, 0xAA, 0x8A, 0x00, 0x43, 0x00})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CartBench bench(false, Slot::Scripted);
    PollScript script{.erasedOnPoll = 2};
    answerPolls(bench, script);
    bench.rig.report.take();
    EXPECT_TRUE(c.wholeChip ? eraseChip(bench.session) : eraseSector(bench.session, c.offset));
    bench.rig.report.take();

    auto stream =
        bytesOf({0x43, 0x00, 0x43, 0x01, 0x77, 0xAA, 0x8A, 0x00, 0xAA, 0x43, 0x00, 0x43, 0x01,
                 0x77, 0x55, 0x85, 0x00, 0x55, 0x43, 0x00, 0x43, 0x01, 0x77, 0xAA, 0x8A, 0x00,
                 0x80, 0x43, 0x00, 0x43, 0x01, 0x77, 0xAA, 0x8A, 0x00, 0xAA, 0x43, 0x00, 0x43,
                 0x01, 0x77, 0x55, 0x85, 0x00, 0x55, 0x43, 0x00, 0x43, 0x01});
    stream.insert(stream.end(), c.lastCycle.begin(), c.lastCycle.end());
    stream.insert(stream.end(), {0x43, 0x00});
    auto writes = callsOf(bench.rig.fake, CallKind::Write);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].bytes, stream);
    EXPECT_EQ(writes[1].bytes, c.poll);
    EXPECT_EQ(writes[2].bytes, c.poll);
    for (const auto& read : callsOf(bench.rig.fake, CallKind::Read)) EXPECT_EQ(read.asked, 1u);
  }
}

TEST(EraseWait, AClockThatStandsStillDoesNotKeepTheWaitGoing) {
  CartBench bench(false, Slot::Scripted);
  bench.rig.clock = platform::Clock{.state = nullptr,
                                .ticksMs = [](void*) -> std::uint64_t { return 0; },
                                .pauseMs = [](void*, std::uint32_t) {}};
  PollScript script{.erasedOnPoll = 0};
  answerPolls(bench, script);
  bench.rig.report.take();
  EXPECT_FALSE(eraseSector(bench.session, 0));
  EXPECT_EQ(bench.rig.report.take(), "");
  EXPECT_GT(script.polls, 0);
  // No more polls than a moving clock would have allowed before the limit.
  EXPECT_LE(script.polls, 15 * 21);
}

TEST(EraseFlash, TheSectorsGoToTheirLoRomBusAddresses) {
  CartBench bench(false, Slot::Scripted);
  bench.session.chipIndex = kBottomBootChip;
  PollScript script{.erasedOnPoll = 1, .pollCostMs = 400};
  answerPolls(bench, script);
  bench.rig.report.take();
  EXPECT_TRUE(eraseFlash(bench.session, 0x8000));
  // Nine waits of 450 ms each: whole seconds, rounded down.
  EXPECT_EQ(bench.rig.report.take(),
            "Flash Erase...\n.........\nDone! 4 Seconds\n\n");

  std::vector<cartlink::BusAddress> erased;
  for (const auto& call : callsOf(bench.rig.fake, CallKind::Write)) {
    if (call.bytes.size() != 56) continue;
    const auto* cycle = &call.bytes[50];  // the address of the sector erase cycle
    erased.push_back(cycle[0] | (cycle[1] << 8) | (cycle[2] << 16));
    EXPECT_EQ(call.bytes[53], 0x30);
  }
  EXPECT_EQ(erased,
            (std::vector<cartlink::BusAddress>{0x008000, 0x00A000, 0x00C000, 0x00E000, 0x018000,
                                               0x01A000, 0x01C000, 0x01E000, 0x028000}));
}

TEST(EraseFlash, AWaitThatRunsOutEndsTheErase) {
  struct Case {
    const char* what;
    bool hiRom;
    std::size_t dots;
  };
  for (const Case& c : {Case{"first sector", false, 15}, Case{"whole chip", true, 120}}) {
    SCOPED_TRACE(c.what);
    CartBench bench(c.hiRom, Slot::Scripted);
    bench.session.chipIndex = kBottomBootChip;
    PollScript script{.erasedOnPoll = 0};
    answerPolls(bench, script);
    bench.rig.report.take();
    EXPECT_FALSE(eraseFlash(bench.session, 0x18000));
    EXPECT_EQ(bench.rig.report.take(),
              "Flash Erase...\n" + std::string(c.dots, '.') + "\nError!\n");
    EXPECT_EQ(eraseStreamsSent(bench), 1u);
  }
}

TEST(EraseFlash, ALinkFailureEndsItSilently) {
  struct Case {
    const char* what;
    std::vector<platform::testing::ScriptedFault> faults;
    bool failedBefore;
    std::string out;
    std::size_t writes;
  };
  const Case cases[] = {
      {"the second sector's erase write fails",
       {{.kind = CallKind::Write, .occurrence = 2, .status = platform::kFtIoError, .done = 0}},
       false,
       "Flash Erase...\n.",
       3},
      {"a poll's reply does not come",
       {{.kind = CallKind::Read, .occurrence = 0, .status = platform::kFtOk, .done = 0}},
       false,
       "Flash Erase...\n",
       2},
      {"the link had failed before", {}, true, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CartBench bench(false, Slot::Scripted);
    bench.session.chipIndex = kUniformChip;
    bench.rig.fake.faults = c.faults;
    bench.rig.link.ioFailed = c.failedBefore;
    PollScript script{.erasedOnPoll = 1};
    answerPolls(bench, script);
    bench.rig.report.take();
    EXPECT_FALSE(eraseFlash(bench.session, 0x18000));
    EXPECT_EQ(bench.rig.report.take(), c.out);
    EXPECT_TRUE(bench.rig.link.ioFailed);
    EXPECT_EQ(callsOf(bench.rig.fake, CallKind::Write).size(), c.writes);
  }
}

}  // namespace
}  // namespace romwright
