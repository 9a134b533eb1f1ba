// Every operation, unplugged inside and at the end of each kind of transfer
// of its run: it must end with status 1 and the message, ask nothing more of
// the board, leave no temporary file and no half file, keep every earlier
// file, and leave a cartridge file that still loads. And every operation
// stopped by a Ctrl-C at each kind of transfer and right at each output's
// commit: the slot ends switched off, with nothing lost either, and an output
// file is replaced only when its new version was committed before the stop
// came (the clean run tells at which byte each one is). Runs in-process on
// the virtual programmer's time.
//
// A later operation joins both sweeps with one row in kSweepRows.
#include <gtest/gtest.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cctype>
#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "cartlink/testing/recording_reporter.h"
#include "platform/stop_signal.h"
#include "platform/testing/program_run.h"
#include "decanter/run.h"
#include "romwright/app/run.h"
#include "virtual_programmer/board.h"
#include "virtual_programmer/cart_file.h"
#include "virtual_programmer/cartsim.h"
#include "virtual_programmer/demo_rom.h"
#include "virtual_programmer/flash_chip.h"
#include "virtual_programmer/virtual_backend.h"

namespace romwright {
namespace {

using platform::testing::folderEntries;
using platform::testing::readWholeFile;
using platform::testing::TempDir;
using platform::testing::writeWholeFile;

constexpr std::size_t KB = 1024;

#if defined(__GLIBC__)
// Every run loads and saves the 4 MB cartridge file several times over. By
// default glibc maps each buffer that large afresh and unmaps it when it is
// freed, so the kernel faults in and zeroes a thousand pages for each: most
// of a flash sweep's time. Below this threshold the buffers come from the
// heap, and with trimming held off the pages freed by one run serve the next.
// (A sanitizer's allocator ignores both settings.)
constexpr int kLargestHeapBlock = 16 << 20;
constexpr int kHeapKeptFree = 64 << 20;
const bool kBuffersStayInTheHeap =
    mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock) == 1 && mallopt(M_TRIM_THRESHOLD, kHeapKeptFree) == 1;
#endif

// A program's whole run, taking its command line and its backend, and the
// lines it ends a failed run with.
struct Program {
  int (*run)(const std::vector<std::string>& args, const std::function<platform::Backend()>& chooseBackend,
             const cartlink::Reporter& out);
  std::string ioFailed;        // reported
  std::string powerOffFailed;  // stderr
};

int runFlashTool(const std::vector<std::string>& args,
                 const std::function<platform::Backend()>& chooseBackend, const cartlink::Reporter& out) {
  return runRomwright(args, chooseBackend, defaultWorkSteps(), out);
}

const Program flashTool = {runFlashTool, "ERROR: Device I/O failed\n",
                           "romwright: the power-off write failed; the slot may still be powered\n"};
const Program copyTool = {decanter::RunDecanter, "Device I/O failed\n",
                          "decanter: the power-off write failed; the slot may still be powered\n"};

// A blank flash cartridge, or one that holds the ROM image but for a byte
// that must be erased back and one that only needs programming.
enum class Cartridge { Game, Flash, FlashHolding };

struct SweepRow {
  const char* name;
  const Program* program;
  Cartridge cartridge;
  std::vector<std::string> args;     // after the program's name; files are in the run's folder
  std::vector<std::string> outputs;  // the files the run writes, each with an earlier version
};

// The folder of every run holds game.sfc (the cartridge's ROM image),
// save.srm (a save to write), and an earlier version of each output.
const SweepRow kSweepRows[] = {
    {"-rf", &flashTool, Cartridge::Game, {"-rf", "game.bin"}, {"game.bin"}},
    {"-k 64 -rf", &flashTool, Cartridge::Game, {"-k", "64", "-rf", "game.bin"}, {"game.bin"}},
    {"-rs", &flashTool, Cartridge::Game, {"-rs", "game.srm"}, {"game.srm"}},
    {"-ws", &flashTool, Cartridge::Game, {"-ws", "save.srm"}, {}},
    {"-x", &flashTool, Cartridge::Game, {"-x"}, {}},
    {"-wf", &flashTool, Cartridge::Flash, {"-wf", "game.sfc"}, {}},
    // Every phase of a re-flash: the record read and rewritten, the compare,
    // a sector erase, programming and the verify of the sectors written.
    {"--only-changed -wf", &flashTool, Cartridge::FlashHolding, {"--only-changed", "-wf", "game.sfc"}, {}},
    {"-we", &flashTool, Cartridge::Flash, {"-h", "-s8", "-we"}, {}},
    {"-re", &flashTool, Cartridge::Flash, {"-re"}, {}},
    {"-y", &flashTool, Cartridge::Flash, {"-y"}, {}},
    // The copy tool reads the demo ROM's header: 64 KB of LoROM, 8 KB of save RAM.
    {"decanter", &copyTool, Cartridge::Game, {"copy.sfc", "copy.srm"}, {"copy.sfc", "copy.srm"}},
};

// One transfer of a clean run, as the board counted its bytes: it moved the
// bytes after `start` up to and with `end`.
struct Transfer {
  bool write = false;
  std::uint32_t count = 0;
  // The command byte a write starts with; -1 for a read, and for a write that
  // goes on with a command already begun (a block's 1 KB after its head).
  int command = -1;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

bool sameKind(const Transfer& a, const Transfer& b) {
  return a.write == b.write && a.count == b.count && a.command == b.command;
}

bool sameKinds(const std::vector<Transfer>& trace, std::size_t a, std::size_t b,
               std::size_t length) {
  for (std::size_t n = 0; n < length; ++n)
    if (!sameKind(trace[a + n], trace[b + n])) return false;
  return true;
}

// Where a cut can tell the host something new. The host sees a fault only
// through the call that meets it, so the points of one transfer fall into two
// classes: a cut inside it (the call returns short with an error, whatever
// the number of bytes that crossed: the link fails on any short transfer and
// uses the count of none) and a cut at its end (the call succeeds, the next
// one finds the board gone). A stop request is raised only once the transfer
// that crosses its mark is done, so every point of a transfer makes the same
// run; its first byte leaves the most of the run after the request.
//
// A loop repeats a body of transfers of the same kinds (a block write, a
// status poll, a chunk read); its middle passes are the same calls from the
// same places with only the data and the counters different, so the first
// two passes (nothing of the loop done yet; some of it done) and the last
// (the loop's end) stand for all of them. Bodies of up to kLongestLoopBody
// transfers are found, the longest stretch first, and the kept passes are
// searched for loops of their own.
constexpr std::size_t kLongestLoopBody = 64;
constexpr std::size_t kFewestPassesToThin = 4;

void keepRepresentatives(const std::vector<Transfer>& trace, std::size_t from, std::size_t to,
                         std::vector<std::size_t>& kept) {
  std::size_t i = from;
  while (i < to) {
    std::size_t bestBody = 0;
    std::size_t bestPasses = 0;
    for (std::size_t body = 1; body <= kLongestLoopBody && i + 2 * body <= to; ++body) {
      std::size_t passes = 1;
      while (i + (passes + 1) * body <= to && sameKinds(trace, i, i + passes * body, body)) ++passes;
      if (passes >= kFewestPassesToThin && passes * body > bestPasses * bestBody) {
        bestBody = body;
        bestPasses = passes;
      }
    }
    if (bestBody == 0) {
      kept.push_back(i++);
      continue;
    }
    for (std::size_t pass : {std::size_t{0}, std::size_t{1}, bestPasses - 1})
      keepRepresentatives(trace, i + pass * bestBody, i + (pass + 1) * bestBody, kept);
    i += bestPasses * bestBody;
  }
}

enum class Cut { Unplug, Stop };

std::vector<std::uint64_t> cutPoints(const std::vector<Transfer>& trace, Cut cut) {
  std::vector<std::size_t> kept;
  keepRepresentatives(trace, 0, trace.size(), kept);
  std::set<std::uint64_t> points;
  for (std::size_t i : kept) {
    points.insert(trace[i].start + 1);
    if (cut == Cut::Unplug) points.insert(trace[i].end);
  }
  return {points.begin(), points.end()};
}

// The most one operation moves: a programmed chunk, 32 flash blocks of a
// four-byte head and 1 KB each and their 32 status bytes (a chunk read is 128
// bytes less); the zeros that start a forced power-off; its write.
constexpr std::uint64_t kLargestOperationBytes = 32 * (4 + KB) + 32;
constexpr std::uint64_t kResyncBytes = 1024;
constexpr std::uint64_t kPowerOffBytes = 4;

vprog::VirtualCart makeCartridge(Cartridge kind, const std::vector<std::uint8_t>& rom) {
  vprog::VirtualCart cart;
  if (kind != Cartridge::Game) {
    cart.kind = vprog::CartKind::Flash;
    cart.flash.assign(vprog::kFlashSize, 0xFF);
    if (kind == Cartridge::FlashHolding) {
      std::copy(rom.begin(), rom.end(), cart.flash.begin());
      std::size_t lost = 0x2345;
      while (rom[lost] == 0x00) ++lost;
      cart.flash[lost] = 0x00;
      std::size_t programmable = 0xC345;
      while (rom[programmable] == 0xFF) ++programmable;
      cart.flash[programmable] = 0xFF;
    }
    cart.eeprom.assign(vprog::kEepromSize, 0xFF);
    cart.sram = vprog::powerUpRam(32 * KB);
  } else {
    cart.kind = vprog::CartKind::Game;
    cart.hasEeprom = false;
    cart.mapMode = vprog::MapMode::LoRom;
    cart.rom = rom;
    cart.sram = vprog::powerUpRam(8 * KB);
  }
  return cart;
}

// Passes every call to the board and notes what the host asks of it after
// the first transfer that failed: nothing but the power-off write, the zeros
// that bring the board back to a command boundary before it, and the close.
// The power writes go out whatever came before them, so a failed one is not
// a failed transfer; the link only learns of the lost board from the next.
struct WatchedDriver {
  platform::Driver board{};
  bool failed = false;
  std::vector<std::string> afterFailure;
  std::vector<Transfer>* trace = nullptr;  // filled when set
  // Called before each read and write with the bytes the board has moved.
  std::function<void(std::uint64_t)> beforeCall;
};

const vprog::Board& boardOf(const WatchedDriver& w) {
  return *static_cast<const vprog::Board*>(w.board.state);
}

void noteCall(WatchedDriver& w) {
  if (w.beforeCall) w.beforeCall(boardOf(w).bytesMoved);
}

void noteTransfer(WatchedDriver& w, bool write, int command, platform::Dword count,
                  std::uint64_t start) {
  const std::uint64_t end = boardOf(w).bytesMoved;
  if (w.trace != nullptr && end > start) w.trace->push_back({write, count, command, start, end});
}

WatchedDriver& watched(void* state) { return *static_cast<WatchedDriver*>(state); }

bool isPowerWrite(const std::uint8_t* bytes, platform::Dword count) {
  static const std::uint8_t on[2] = {0x50, 0x01};
  static const std::uint8_t off[4] = {0x43, 0x00, 0x50, 0x00};
  static const std::uint8_t bareOff[2] = {0x50, 0x00};  // the copy tool's
  if (count == sizeof on && std::equal(bytes, bytes + count, on)) return true;
  if (count == sizeof off && std::equal(bytes, bytes + count, off)) return true;
  if (count == sizeof bareOff && std::equal(bytes, bytes + count, bareOff)) return true;
  return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == 0; });
}

platform::Driver watchedDriver(WatchedDriver& watch) {
  return platform::Driver{
      .name = "watched virtual programmer",
      .state = &watch,
      .openEx = [](void* state, void* arg, platform::Dword flags, platform::FtHandle* handle) {
        const platform::Driver& b = watched(state).board;
        return b.openEx(b.state, arg, flags, handle);
      },
      .write = [](void* state, platform::FtHandle handle, void* buffer, platform::Dword count,
                  platform::Dword* written) {
        WatchedDriver& w = watched(state);
        noteCall(w);
        const bool power = isPowerWrite(static_cast<const std::uint8_t*>(buffer), count);
        if (w.failed && !power)
          w.afterFailure.push_back("a write of " + std::to_string(count) + " bytes");
        const std::uint64_t start = boardOf(w).bytesMoved;
        const bool startsCommand = boardOf(w).commandNeed == 0 && count > 0;
        const int command = startsCommand ? static_cast<const std::uint8_t*>(buffer)[0] : -1;
        platform::FtStatus status = w.board.write(w.board.state, handle, buffer, count, written);
        noteTransfer(w, true, command, count, start);
        if (!power && (status != platform::kFtOk || *written != count)) w.failed = true;
        return status;
      },
      .read = [](void* state, platform::FtHandle handle, void* buffer, platform::Dword count,
                 platform::Dword* received) {
        WatchedDriver& w = watched(state);
        noteCall(w);
        if (w.failed) w.afterFailure.push_back("a read of " + std::to_string(count) + " bytes");
        const std::uint64_t start = boardOf(w).bytesMoved;
        platform::FtStatus status = w.board.read(w.board.state, handle, buffer, count, received);
        noteTransfer(w, false, -1, count, start);
        if (status != platform::kFtOk || *received != count) w.failed = true;
        return status;
      },
      .close = [](void* state, platform::FtHandle handle) {
        const platform::Driver& b = watched(state).board;
        return b.close(b.state, handle);
      },
  };
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  std::uint64_t bytesMoved = 0;
  bool slotPowered = true;
  std::vector<std::string> afterFailure;
};

// One run of the program in-process, on the virtual programmer with the
// cartridge file in its slot. The backend is kept past the run, so that the
// board can be looked at afterwards.
Outcome runOnVirtualBoard(const Program& program, const std::vector<std::string>& args,
                          const std::string& cartPath, std::vector<Transfer>* trace,
                          const std::function<void(std::uint64_t)>& beforeCall = {}) {
  platform::Backend kept;
  WatchedDriver watch;
  watch.trace = trace;
  watch.beforeCall = beforeCall;
  auto choose = [&] {
    platform::Status status;
    if (!(status = vprog::makeVirtualBackend(cartPath.c_str(), kept)).ok()) ADD_FAILURE() << status.message;
    watch.board = kept.driver;
    platform::Backend backend = kept;
    backend.driver = watchedDriver(watch);
    return backend;
  };
  std::vector<std::string> argv = {"program"};
  argv.insert(argv.end(), args.begin(), args.end());
  Outcome outcome;
  cartlink::testing::RecordingReporter record;
  ::testing::internal::CaptureStderr();
  outcome.status = program.run(argv, choose, record.reporter);
  outcome.out = record.take();
  outcome.err = ::testing::internal::GetCapturedStderr();
  // The virtual backend's driver state is its board.
  if (const auto* board = static_cast<const vprog::Board*>(kept.driver.state)) {
    outcome.bytesMoved = board->bytesMoved;
    outcome.slotPowered = board->slotPowered;
  }
  outcome.afterFailure = watch.afterFailure;
  return outcome;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The run's folder, entered for the test so that the rows name files as a
// user would, and left again at the end. It is in memory where it can be:
// every run syncs the cartridge file and its dumps to disk, and on a disk
// those waits, not the runs, would take most of a minute.
struct SweepFolder {
  TempDir dir{platform::testing::memoryBackedFolder()};
  std::string previous;

  SweepFolder() {
    std::vector<char> cwd(4096);
    if (::getcwd(cwd.data(), static_cast<int>(cwd.size())) != nullptr) previous = cwd.data();
    EXPECT_EQ(::chdir(dir.path.c_str()), 0);
  }
  ~SweepFolder() {
    if (!previous.empty()) {
      EXPECT_EQ(::chdir(previous.c_str()), 0);
    }
  }
};

// One row's folder and cartridge, and what its run does without a fault.
struct SweepBench {
  const SweepRow& row;
  SweepFolder folder;
  std::string cart = folder.dir.file("slot.vcart");
  vprog::VirtualCart pristine;
  std::map<std::string, std::vector<std::uint8_t>> before;  // every file but the cartridge
  std::vector<std::string> entries;
  Outcome clean;
  std::vector<Transfer> trace;  // the clean run's
  std::map<std::string, std::vector<std::uint8_t>> result;  // each output after the clean run
  // Each output's commit in the clean run: the bytes the board had moved
  // when the new file took the name. A stop raised by then replaces nothing.
  std::map<std::string, std::uint64_t> committedAt;

  explicit SweepBench(const SweepRow& r) : row(r) {
    // The smallest demo ROM: the board repeats it through the window, so a
    // dump still reads (and verifies) 256 kB before it finds the repeat,
    // and the cartridge file saved after every run stays small.
    vprog::DemoRomOptions demo;
    demo.sizeKb = 64;
    std::vector<std::uint8_t> rom;
    platform::Status status;
    EXPECT_TRUE((status = vprog::makeDemoRom(demo, rom)).ok()) << status.message;
    std::vector<std::uint8_t> save(8 * KB);
    vprog::fillPseudoRandom(save, 77);
    before["game.sfc"] = rom;
    before["save.srm"] = save;
    for (const std::string& output : row.outputs) {
      const std::string earlier = "earlier " + output + "\n";
      before[output] = {earlier.begin(), earlier.end()};
    }
    pristine = makeCartridge(row.cartridge, rom);
    clean = run(vprog::Faults{}, &trace, [&](std::uint64_t moved) {
      for (const std::string& output : row.outputs)
        if (committedAt.count(output) == 0 && readWholeFile(output) != before[output]) committedAt[output] = moved;
    });
    entries = folderEntries(folder.dir.path);
    for (const std::string& output : row.outputs) {
      result[output] = readWholeFile(output);
      EXPECT_EQ(committedAt.count(output), 1u) << output << ": replaced before the last transfer";
    }
  }

  // A run from the same start: the files as before, the cartridge as new
  // with these faults.
  Outcome run(const vprog::Faults& faults, std::vector<Transfer>* traced = nullptr,
              const std::function<void(std::uint64_t)>& beforeCall = {}) {
    for (const auto& [name, bytes] : before) writeWholeFile(name, bytes);
    vprog::VirtualCart rigged = pristine;
    rigged.faults = faults;
    writeWholeFile(cart, vprog::encodeCart(rigged));
    platform::clearStopSignal();
    return runOnVirtualBoard(*row.program, row.args, cart, traced, beforeCall);
  }

  // After a stop raised when the board had moved k bytes: each output is
  // new only when its commit came before that.
  void expectOutputsAfterStopAt(std::uint64_t k) {
    for (const auto& [output, at] : committedAt) {
      const bool replaced = k > at;
      EXPECT_EQ(readWholeFile(output), replaced ? result[output] : before[output])
          << output << (replaced ? " committed at " : " not to be committed after a stop at ")
          << (replaced ? at : k);
    }
  }

  // No new file, no half file, every other file as it was, and a cartridge
  // file that loads.
  void expectNothingLost() {
    EXPECT_EQ(folderEntries(folder.dir.path), entries);
    for (const auto& [name, bytes] : before) {
      const std::vector<std::uint8_t> now = readWholeFile(name);
      const bool output = result.count(name) != 0;
      EXPECT_TRUE(now == bytes || (output && now == result[name])) << name;
    }
    vprog::VirtualCart loaded;
    platform::Status status;
    EXPECT_TRUE((status = vprog::loadCartFile(cart, loaded)).ok()) << status.message;
  }
};

std::string where(const char* what, std::uint64_t k, std::uint64_t total) {
  return std::string(what) + " after " + std::to_string(k) + " of " + std::to_string(total) +
         " bytes";
}

// Named by its row in test listings, not dumped as bytes.
void PrintTo(const SweepRow& row, std::ostream* out) { *out << row.name; }

// One test per operation, so that CTest runs them side by side.
struct UnplugSweep : ::testing::TestWithParam<SweepRow> {};
struct StopSweep : ::testing::TestWithParam<SweepRow> {};

std::string rowName(const ::testing::TestParamInfo<SweepRow>& info) {
  std::string name;
  for (const char* c = info.param.name; *c != '\0'; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  return name;
}

TEST_P(UnplugSweep, UnpluggedAnywhereLosesNothing) {
  const SweepRow& row = GetParam();
  SweepBench bench(row);
  ASSERT_EQ(bench.clean.status, 0) << bench.clean.out << bench.clean.err;
  ASSERT_EQ(bench.clean.err, "");
  ASSERT_FALSE(bench.clean.slotPowered);
  const std::uint64_t total = bench.clean.bytesMoved;

  ASSERT_EQ(bench.trace.back().end, total);
  for (std::uint64_t k : cutPoints(bench.trace, Cut::Unplug)) {
    SCOPED_TRACE(where("unplugged", k, total));
    vprog::Faults faults;
    faults.unplugAfterBytes = k;
    const Outcome run = bench.run(faults);
    if (k == total) {
      // The board went only after the last byte: the run was complete.
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, bench.clean.out);
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.status, 1);
      // The failure is reported where it happened, or the cut came in the
      // power-off and only that says so.
      EXPECT_TRUE(endsWith(run.out, row.program->ioFailed) || run.out == bench.clean.out) << run.out;
      EXPECT_EQ(run.err, row.program->powerOffFailed);
    }
    EXPECT_EQ(run.afterFailure, std::vector<std::string>{});
    bench.expectNothingLost();
    if (::testing::Test::HasFailure()) return;
  }
}

// A Ctrl-C at any point: the operation under way finishes, nothing more is
// asked of the board, the slot is switched off, and nothing is lost. One that
// comes during the final power-off is held back and ends nothing.
TEST_P(StopSweep, StoppedAnywhereSwitchesTheSlotOffAndLosesNothing) {
  platform::catchStopSignals();
  const SweepRow& row = GetParam();
  SweepBench bench(row);
  ASSERT_EQ(bench.clean.status, 0) << bench.clean.out << bench.clean.err;
  const std::uint64_t total = bench.clean.bytesMoved;
  // Right at each commit and just after it, too.
  std::vector<std::uint64_t> points = cutPoints(bench.trace, Cut::Stop);
  for (const auto& [output, at] : bench.committedAt) {
    points.push_back(at);
    points.push_back(at + 1);
  }

  for (std::uint64_t k : points) {
    SCOPED_TRACE(where("stopped", k, total));
    vprog::Faults faults;
    faults.signalAfterBytes = k;
    faults.signalNumber = SIGINT;
    const Outcome run = bench.run(faults);
    EXPECT_FALSE(run.slotPowered);
    if (run.status == 0) {
      EXPECT_EQ(run.out, bench.clean.out);
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.status, kExitSignalBase + SIGINT);
      EXPECT_EQ(run.err, "Interrupted\n");
      EXPECT_EQ(run.out.find(row.program->ioFailed), std::string::npos) << run.out;
    }
    // What crossed after the signal: the rest of the operation under way
    // (a programmed chunk at most), the zeros before a forced power-off and
    // the power-off itself.
    EXPECT_LE(run.bytesMoved - k, kLargestOperationBytes + kResyncBytes + kPowerOffBytes);
    bench.expectNothingLost();
    bench.expectOutputsAfterStopAt(k);
    if (::testing::Test::HasFailure()) break;
  }
  platform::clearStopSignal();
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, UnplugSweep, ::testing::ValuesIn(kSweepRows), rowName);
INSTANTIATE_TEST_SUITE_P(EveryOperation, StopSweep, ::testing::ValuesIn(kSweepRows), rowName);

}  // namespace
}  // namespace romwright
