#include "romwright/settings/serial_eeprom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cartlink/cartlink.h"
#include "cartlink/testing/link_rig.h"
#include "platform/testing/recording_driver.h"
#include "romwright/settings/eeprom_lines.h"
#include "romwright/settings/settings_display.h"
#include "romwright/cart/testing/cart_bench.h"
#include "virtual_programmer/testing/board_link.h"

namespace romwright {
namespace {

using platform::Dword;
using platform::testing::CallKind;
using platform::testing::callsOf;
using platform::testing::RecordingDriver;
using platform::testing::ScriptedFault;
using testing::poweredSession;
using vprog::testing::BoardLink;
using vprog::testing::flashCart;

// What work reported on the session's link.
template <class Work>
std::string printed(const CartSession& session, Work&& work) {
  cartlink::testing::RecordingReporter& record = cartlink::testing::recordOf(*session.link);
  record.take();
  work();
  return record.take();
}

// The write that ends an erase or write instruction and selects the chip
// again to show ready or busy.
const cartlink::ByteStream kReadyWaitSelect = [] {
  cartlink::ByteStream out;
  cartlink::appendWriteByte(out, cartlink::BusAddress{eeprom_line::kDeselect} << 8, 0x00);
  cartlink::appendWriteByte(out, cartlink::BusAddress{eeprom_line::kZeroLow} << 8, 0x00);
  return out;
}();

// The ready polls of an EEPROM update on the virtual board: writes that held
// CMD_STATUS alone, counted per ready wait (from each deselect-and-select
// write on).
struct ReadyPolls {
  std::vector<std::size_t> perWait;
  // The EEPROM's self-timed cycles never end from this ready wait on (0 is
  // the first), as the stuck-busy fault does from the start; -1 never.
  int stuckFromWait = -1;
};

void countReadyPolls(BoardLink& rig, ReadyPolls& polls) {
  rig.onWrite = [&polls](BoardLink& on, const std::uint8_t* bytes, std::size_t count) {
    if (std::equal(bytes, bytes + count, kReadyWaitSelect.begin(), kReadyWaitSelect.end())) {
      // The cycle starts as chip select falls in this very write.
      if (static_cast<int>(polls.perWait.size()) == polls.stuckFromWait) on.board.eeprom.staysBusy = true;
      polls.perWait.push_back(0);
    } else if (count == 1 && bytes[0] == cartlink::CMD_STATUS && !polls.perWait.empty()) {
      ++polls.perWait.back();
    }
  };
}

std::string hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
  return text;
}

// ---- the recorded stream as the chip sees it ------------------------------

// The commands of a recorded stream turned back into what reaches the chip:
// control writes, and for each stretch with chip select high the DI level at
// every rising clock edge ('0' or '1') and the status samples taken ('S'),
// named as the instruction they make. Line commands that break the encoding
// or the chip's timing rules go to problems.
struct LineTrace {
  std::vector<std::string> events;
  std::vector<std::string> problems;
};

unsigned bitsValue(const std::string& bits, std::size_t from, std::size_t count) {
  unsigned value = 0;
  for (std::size_t i = from; i < from + count; ++i) value = (value << 1) | (bits[i] == '1' ? 1u : 0u);
  return value;
}

std::string describeSelection(const std::string& s) {
  if (s.empty()) return "select";
  if (s.find_first_not_of('S') == std::string::npos) return "wait " + std::to_string(s.size());
  const std::string head = s.substr(0, 10);
  if (s.size() < 10 || head.find('S') != std::string::npos || head[0] != '1') return "raw " + s;
  const std::string opcode = head.substr(1, 2);
  const std::string address = std::to_string(bitsValue(head, 3, 7));
  const std::string rest = s.substr(10);
  if (opcode == "10") {
    std::size_t samples = rest.size() / 2;
    std::string pulses;
    for (std::size_t i = 0; i < samples; ++i) pulses += "0S";
    if (pulses != rest) return "raw " + s;
    return "READ " + address + ", " + std::to_string(samples) + " samples";
  }
  if (opcode == "11" && rest.empty()) return "ERASE " + address;
  if (opcode == "00" && head.substr(3, 2) == "11" && rest.empty()) return "EWEN";
  if (opcode == "01" && rest.size() == 8 && rest.find('S') == std::string::npos)
    return "WRITE " + address + " " + hex2(bitsValue(rest, 0, 8));
  return "raw " + s;
}

LineTrace traceLines(const std::vector<std::uint8_t>& stream) {
  LineTrace t;
  bool cs = false, sk = false, di = false;
  std::string selection;
  std::size_t closingEvent = 0;
  int closingStatus = -1;  // status commands after the closing command; -1 before it
  auto problem = [&](const std::string& text) { t.problems.push_back(text); };
  std::size_t pos = 0;
  while (pos < stream.size()) {
    const std::uint8_t* c = &stream[pos];
    const std::size_t length = cartlink::commandLength(c[0]);
    if (length == 0 || pos + length > stream.size()) {
      problem("stray byte " + hex2(c[0]));
      break;
    }
    pos += length;
    if (c[0] == cartlink::CMD_CONTROL) {
      t.events.push_back("control " + hex2(c[1]));
    } else if (c[0] == cartlink::CMD_STATUS) {
      if (cs) {
        selection += 'S';
      } else if (closingStatus >= 0) {
        ++closingStatus;
      } else {
        problem("status sample with the chip deselected");
      }
    } else if (c[0] == cartlink::CMD_WRITE_BYTE) {
      const std::uint8_t high = c[2];
      if (c[1] != 0x00 || c[3] != 0x00 || c[4] != 0x00 || (high & 0x87) != 0x80) {
        problem("not a line command: address " + hex2(c[3]) + ":" + hex2(high) + hex2(c[1]) + " data " + hex2(c[4]));
        continue;
      }
      const bool ncs = (high & 0x20) != 0, nsk = (high & 0x10) != 0, ndi = (high & 0x40) != 0;
      if ((high & 0x08) != 0) {
        if (ncs || nsk || ndi) problem("closing command with lines up");
        if (cs) t.events.push_back(describeSelection(selection));
        closingEvent = t.events.size();
        t.events.push_back("closing");
        closingStatus = 0;
        cs = sk = di = false;
        continue;
      }
      if (ncs && !cs) {
        if (nsk) problem("clock rose together with chip select");
        selection.clear();
      } else if (ncs && nsk && !sk) {
        if (ndi != di) problem("DI changed together with the rising clock");
        selection += ndi ? '1' : '0';
      } else if (!ncs && cs) {
        t.events.push_back(describeSelection(selection));
      }
      cs = ncs;
      sk = nsk;
      di = ndi;
    } else {
      problem("unexpected command " + hex2(c[0]));
    }
  }
  if (cs) t.events.push_back(describeSelection(selection) + " (still selected)");
  if (closingStatus >= 0) t.events[closingEvent] = "closing + " + std::to_string(closingStatus) + " status";
  return t;
}

// ---- a scripted chip behind the recording driver ---------------------------

// Answers the status commands of each write the way the chip's DO would
// show, with the status byte's other bits set to noise: READ samples from
// data, ready polls from ready(wait, poll) (both counted from 0), the
// closing command's samples as anything.
struct ScriptedChip {
  std::vector<std::uint8_t> data = std::vector<std::uint8_t>(kEepromSize, 0x00);
  std::function<bool(int wait, int poll)> ready = [](int, int) { return true; };
  int samples = 0;
  int wait = -1;
  int poll = 0;
};

void answer(ScriptedChip& chip, RecordingDriver& d, const std::vector<std::uint8_t>& bytes) {
  cartlink::ByteStream select, sample, closing;
  appendReadyWaitSelect(select);
  appendReadSample(sample);
  appendClosing(closing);
  if (bytes == select) {
    ++chip.wait;
    chip.poll = 0;
  } else if (bytes.size() == 1 && bytes[0] == cartlink::CMD_STATUS) {
    d.replies.push_back(chip.ready(chip.wait, chip.poll++) ? 0x01 : 0xFE);
  } else if (bytes == sample) {
    const int at = chip.samples++;
    const bool bit = ((chip.data[static_cast<std::size_t>(at / 8) % kEepromSize] >> (7 - at % 8)) & 1) != 0;
    d.replies.push_back(bit ? 0xAB : 0xAA);
  } else if (bytes == closing) {
    for (std::size_t i = 0; i < kClosingStatusCount; ++i) d.replies.push_back(0x5A);
  }
}

struct RecordedLink {
  cartlink::testing::LinkRig rig;
  CartSession session;
  ScriptedChip chip;

  RecordedLink() {
    rig.openAndForget();
    session.link = &rig.link;
    rig.fake.onWrite = [this](RecordingDriver& d, const std::vector<std::uint8_t>& bytes) {
      answer(chip, d, bytes);
    };
  }
  RecordedLink(const RecordedLink&) = delete;
  RecordedLink& operator=(const RecordedLink&) = delete;

  LineTrace trace() const { return traceLines(platform::testing::writtenStream(rig.fake)); }
  std::vector<Dword> readSizes() const {
    std::vector<Dword> sizes;
    for (const auto& call : callsOf(rig.fake, CallKind::Read)) sizes.push_back(call.asked);
    return sizes;
  }
};

std::vector<Dword> repeated(std::size_t times, std::initializer_list<Dword> sizes) {
  std::vector<Dword> out;
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), sizes);
  return out;
}

std::vector<Dword> joined(std::initializer_list<std::vector<Dword>> parts) {
  std::vector<Dword> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// What the chip should see of an update that erases addresses 0 to
// erased - 1 and then makes the given writes, each chip ready at its first
// poll.
std::vector<std::string> updateEvents(int erased, const std::vector<std::string>& writes) {
  std::vector<std::string> events = {"control 00", "EWEN"};
  for (int a = 0; a < erased; ++a) {
    events.push_back("ERASE " + std::to_string(a));
    events.push_back("wait 1");
  }
  for (const std::string& w : writes) {
    events.push_back(w);
    events.push_back("wait 1");
  }
  events.push_back("closing + 8 status");
  return events;
}

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

constexpr const char* kUpdateDone = "Updating EEPROM...\nErasing\nWriting\nDone\n";

// ---- reading --------------------------------------------------------------

TEST(SettingsEepromRead, OneReadOfAddressZeroClocksOutAllBytesMostSignificantBitFirst) {
  RecordedLink rec;
  for (std::size_t i = 0; i < kEepromSize; ++i) rec.chip.data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  EepromBytes out{};
  bool ok = false;
  const std::string text = printed(rec.session, [&] { ok = readSettingsEeprom(rec.session, out); });

  EXPECT_TRUE(ok);
  EXPECT_EQ(text, "Reading EEPROM...\n");
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end()), rec.chip.data);
  const LineTrace trace = rec.trace();
  EXPECT_EQ(trace.events, (std::vector<std::string>{"control 00", "READ 0, 1024 samples"}));
  EXPECT_EQ(trace.problems, std::vector<std::string>{});
  // Control, ten bit cells, 8 pulse-and-sample writes per byte, deselect;
  // one receive of 8 replies per byte.
  EXPECT_EQ(platform::testing::writeSizes(rec.rig.fake), joined({{2}, repeated(10, {10}), repeated(1024, {11}), {5}}));
  EXPECT_EQ(rec.readSizes(), repeated(128, {8}));
}

// ---- updating -------------------------------------------------------------

TEST(SettingsEepromWrite, ErasesEveryAddressBelowCountThenWritesAllButErasedBytes) {
  std::vector<std::uint8_t> firstOnly(kEepromSize, 0xFF);
  firstOnly[0] = 0x00;
  const std::vector<std::uint8_t> nameWithFF = {0x10, 'a', 0xFF, 'b', 0x00};
  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
    unsigned count;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"count 1 of 0x00", {0x00}, 1, updateEvents(1, {"WRITE 0 00"})},
      {"count 0", {0x00}, 0, updateEvents(0, {})},
      {"0xFF inside a name", nameWithFF, 5, updateEvents(5, {"WRITE 0 10", "WRITE 1 61", "WRITE 3 62", "WRITE 4 00"})},
      {"0x00 then 127 bytes 0xFF", firstOnly, 128, updateEvents(128, {"WRITE 0 00"})},
      {"count above 128", firstOnly, 1000, updateEvents(128, {"WRITE 0 00"})},
      {"all 0xFF", std::vector<std::uint8_t>(kEepromSize, 0xFF), 128, updateEvents(128, {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordedLink rec;
    bool ok = false;
    const std::string text = printed(rec.session, [&] { ok = writeSettingsEeprom(rec.session, c.data.data(), c.count); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, kUpdateDone);
    const LineTrace trace = rec.trace();
    EXPECT_EQ(joinedLines(trace.events), joinedLines(c.events));
    EXPECT_EQ(trace.problems, std::vector<std::string>{});
    EXPECT_FALSE(rec.rig.link.ioFailed);
  }
}

TEST(SettingsEepromWrite, EachBitCellAndEachPollIsAWriteOfItsOwn) {
  RecordedLink rec;
  const std::uint8_t data[] = {0x00};
  printed(rec.session, [&] { writeSettingsEeprom(rec.session, data, 1); });
  const std::vector<Dword> readyWait = {10, 1, 5};  // deselect + select, one poll, deselect
  EXPECT_EQ(platform::testing::writeSizes(rec.rig.fake),
            joined({{2}, repeated(10, {10}), {5},  // control, EWEN, deselect
                    repeated(10, {10}), readyWait,  // ERASE 0
                    repeated(18, {10}), readyWait,  // WRITE 0
                    {13}}));                        // closing
  EXPECT_EQ(rec.readSizes(), (std::vector<Dword>{1, 1, 8}));
}

TEST(SettingsEepromWrite, ReadyWaitsGiveUpAfter199PollsWithNothingMoreSent) {
  struct Case {
    const char* what;
    std::function<bool(int, int)> ready;
    bool ok;
    std::string text;
    std::vector<std::string> lastEvents;
  };
  const Case cases[] = {
      {"erase ready at the 199th poll", [](int wait, int poll) { return wait > 0 || poll == 198; }, true,
       kUpdateDone, {"ERASE 0", "wait 199", "WRITE 0 00", "wait 1", "closing + 8 status"}},
      {"erase never ready", [](int, int) { return false; }, false, "Updating EEPROM...\nErasing\n",
       {"EWEN", "ERASE 0", "wait 199 (still selected)"}},
      {"write never ready", [](int wait, int) { return wait == 0; }, false,
       "Updating EEPROM...\nErasing\nWriting\n", {"wait 1", "WRITE 0 00", "wait 199 (still selected)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordedLink rec;
    rec.chip.ready = c.ready;
    const std::uint8_t data[] = {0x00};
    bool ok = !c.ok;
    const std::string text = printed(rec.session, [&] { ok = writeSettingsEeprom(rec.session, data, 1); });
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(text, c.text);
    const std::vector<std::string> events = rec.trace().events;
    ASSERT_GE(events.size(), c.lastEvents.size());
    EXPECT_EQ(std::vector<std::string>(events.end() - static_cast<std::ptrdiff_t>(c.lastEvents.size()), events.end()),
              c.lastEvents);
    EXPECT_FALSE(rec.rig.link.ioFailed);
  }
}

// ---- a failed link ----------------------------------------------------------

TEST(SettingsEepromIo, AFailedTransferEndsTheOperationWithNothingMoreSentOrPrinted) {
  enum class Op { Read, Write, Show };
  struct Case {
    const char* what;
    Op op;
    CallKind kind;
    int occurrence;  // of that kind of call, from 0
    const char* text;
  };
  // An update of one byte 0x00, by write: 0 control, 1-10 EWEN, 11 deselect,
  // 12-21 ERASE, 22 select, 23 poll, 24 deselect, 25-42 WRITE, 43 select,
  // 44 poll, 45 deselect, 46 closing. Reads: the two polls, the closing.
  const Case cases[] = {
      {"update: control", Op::Write, CallKind::Write, 0, "Updating EEPROM...\n"},
      {"update: EWEN cell", Op::Write, CallKind::Write, 3, "Updating EEPROM...\n"},
      {"update: ERASE cell", Op::Write, CallKind::Write, 14, "Updating EEPROM...\nErasing\n"},
      {"update: erase poll's reply", Op::Write, CallKind::Read, 0, "Updating EEPROM...\nErasing\n"},
      {"update: erase's deselect", Op::Write, CallKind::Write, 24, "Updating EEPROM...\nErasing\n"},
      {"update: WRITE cell", Op::Write, CallKind::Write, 30, "Updating EEPROM...\nErasing\nWriting\n"},
      {"update: closing", Op::Write, CallKind::Write, 46, "Updating EEPROM...\nErasing\nWriting\n"},
      {"update: closing replies", Op::Write, CallKind::Read, 2, "Updating EEPROM...\nErasing\nWriting\n"},
      {"read: READ cell", Op::Read, CallKind::Write, 4, "Reading EEPROM...\n"},
      {"read: a sample", Op::Read, CallKind::Write, 40, "Reading EEPROM...\n"},
      {"read: the sixth byte's replies", Op::Read, CallKind::Read, 5, "Reading EEPROM...\n"},
      {"read: the last byte's replies", Op::Read, CallKind::Read, 127, "Reading EEPROM...\n"},
      {"display: the first byte's replies", Op::Show, CallKind::Read, 0, "Reading EEPROM...\n"},
      {"display: the deselect", Op::Show, CallKind::Write, 11 + 1024, "Reading EEPROM...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordedLink rec;
    rec.chip.data.assign(kEepromSize, 'x');  // a record that would be shown
    rec.rig.fake.faults.push_back(ScriptedFault{c.kind, c.occurrence, platform::kFtIoError, 0});
    bool ok = true;
    const std::string text = printed(rec.session, [&] {
      const std::uint8_t data[] = {0x00};
      EepromBytes out{};
      switch (c.op) {
        case Op::Write:
          ok = writeSettingsEeprom(rec.session, data, 1);
          break;
        case Op::Read:
          ok = readSettingsEeprom(rec.session, out);
          break;
        case Op::Show:
          ok = showSettingsRecord(rec.session).read;
          break;
      }
    });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(rec.rig.link.ioFailed);
    EXPECT_EQ(text, c.text);
    // The failed call is the last one that reached the driver.
    ASSERT_FALSE(rec.rig.fake.calls.empty());
    EXPECT_EQ(rec.rig.fake.calls.back().kind, c.kind);
    EXPECT_EQ(rec.rig.fake.counts[static_cast<int>(c.kind)], c.occurrence + 1);
  }
}

// ---- the virtual 93C46 ------------------------------------------------------

std::vector<std::uint8_t> presetCells() {
  std::vector<std::uint8_t> cells(kEepromSize);
  for (std::size_t i = 0; i < kEepromSize; ++i) cells[i] = static_cast<std::uint8_t>(i * 3 + 1);
  return cells;
}

TEST(SettingsEepromOnVirtualChip, WhatIsWrittenIsStoredAndReadsBack) {
  std::vector<std::uint8_t> record(kEepromSize, 0xFF);
  const std::uint8_t head[] = {0x70, '/', 'g', 0xFF, 'm', 'e', 0x00};
  std::copy(std::begin(head), std::end(head), record.begin());
  std::vector<std::uint8_t> distinct(kEepromSize);
  for (std::size_t i = 0; i < kEepromSize; ++i) distinct[i] = static_cast<std::uint8_t>(0xC5 ^ (i * 7));
  distinct[9] = 0xFF;

  auto changed = [](std::vector<std::uint8_t> cells, const std::vector<std::uint8_t>& data, std::size_t count) {
    std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(count), cells.begin());
    return cells;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
    unsigned count;
    std::vector<std::uint8_t> stored;
  };
  const Case cases[] = {
      {"count 0 changes nothing", record, 0, presetCells()},
      {"count 1 changes the flags byte only", record, 1, changed(presetCells(), record, 1)},
      {"a record with 0xFF inside its name", record, 128, record},
      {"count above 128 is 128", distinct, 1000, distinct},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vprog::VirtualCart cart = flashCart();
    cart.eeprom = presetCells();
    BoardLink rig(std::move(cart));
    CartSession session = poweredSession(rig, MapMode::LoRom);
    bool ok = false;
    const std::string text = printed(session, [&] { ok = writeSettingsEeprom(session, c.data.data(), c.count); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, kUpdateDone);
    EXPECT_EQ(rig.cart.eeprom, c.stored);

    EepromBytes out{};
    printed(session, [&] { ok = readSettingsEeprom(session, out); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end()), c.stored);
    EXPECT_EQ(rig.violations(), "");
    EXPECT_FALSE(rig.link.ioFailed);
  }
}

TEST(SettingsEepromOnVirtualChip, AMissingChipReadsAsZerosAndNeverReportsReady) {
  vprog::VirtualCart cart = flashCart();
  cart.faults.noEeprom = true;
  BoardLink rig(std::move(cart));
  ReadyPolls polls;
  countReadyPolls(rig, polls);
  CartSession session = poweredSession(rig, MapMode::LoRom);

  EepromBytes out{};
  out.fill(0x55);
  bool ok = false;
  printed(session, [&] { ok = readSettingsEeprom(session, out); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(out, EepromBytes{});

  const std::uint8_t data[] = {0x00};
  const std::string text = printed(session, [&] { ok = writeSettingsEeprom(session, data, 1); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "Updating EEPROM...\nErasing\n");
  EXPECT_EQ(polls.perWait, std::vector<std::size_t>{199});
  EXPECT_EQ(rig.violations(), "");
  EXPECT_FALSE(rig.link.ioFailed);
}

TEST(SettingsEepromOnVirtualChip, AChipThatStaysBusyFailsTheUpdateAfter199Polls) {
  struct Case {
    const char* what;
    bool stuckFromStart;
    int stuckFromWait;
    const char* text;
    std::vector<std::uint8_t> stored;  // the first two cells afterwards
  };
  const Case cases[] = {
      {"during the erase", true, -1, "Updating EEPROM...\nErasing\n", {0x01, 0x04}},
      {"during the write", false, 2, "Updating EEPROM...\nErasing\nWriting\n", {0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vprog::VirtualCart cart = flashCart();
    cart.eeprom = presetCells();
    cart.faults.eepromStaysBusy = c.stuckFromStart;
    BoardLink rig(std::move(cart));
    ReadyPolls polls;
    polls.stuckFromWait = c.stuckFromWait;
    countReadyPolls(rig, polls);
    CartSession session = poweredSession(rig, MapMode::LoRom);
    const std::uint8_t data[] = {0x00, 0x01};
    bool ok = true;
    const std::string text = printed(session, [&] { ok = writeSettingsEeprom(session, data, 2); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, c.text);
    ASSERT_FALSE(polls.perWait.empty());
    EXPECT_EQ(polls.perWait.back(), 199u);
    EXPECT_EQ(polls.perWait.size(), c.stuckFromStart ? 1u : 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(rig.cart.eeprom.begin(), rig.cart.eeprom.begin() + 2), c.stored);
    EXPECT_EQ(rig.violations(), "");
    EXPECT_FALSE(rig.link.ioFailed);
  }
}

}  // namespace
}  // namespace romwright
