// What romwright does to the user's files when a run goes wrong: started
// without stdout, a dump that does not verify, files the user may not write,
// links that lead nowhere, a FIFO given as the ROM image, a cartridge file
// that two runs want or that cannot be saved.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <climits>
#include <csignal>
#include <thread>
#include <string>
#include <vector>

#include "platform/stop_signal.h"
#include "platform/testing/program_run.h"
#ifdef _WIN32
#include "platform/windows_text.h"
#endif
#include "romwright/app/testing/game_bench.h"
#include "romwright/cart/testing/cart_bench.h"
#include "virtual_programmer/cart_file.h"

namespace romwright {
namespace {

using platform::testing::folderEntries;
using platform::testing::ProgramSetup;
using platform::testing::writeWholeFile;
using testing::dots;
using testing::insertDemoGame;
using testing::kBanner;
using vprog::testing::ProgramBench;

constexpr std::size_t KB = 1024;
const std::vector<std::uint8_t> kOld = {'O', 'L', 'D', '\n'};

// Bytes across the link for one 32 KB chunk: 32 block read commands of four
// bytes, then the 32 blocks.
constexpr std::uint64_t kChunkBytes = 32 * 4 + 32 * KB;
// Power on, the mode switch, and the control byte around the dump.
constexpr std::uint64_t kCommandBytes = 2;

[[maybe_unused]] std::vector<std::uint8_t> firstBytes(const std::vector<std::uint8_t>& bytes,
                                                    std::size_t n) {
  return {bytes.begin(), bytes.begin() + static_cast<long>(n)};
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

#ifndef _WIN32
// The write end of a FIFO, once a run has opened it to read (and waits in
// that read); -1 when none did within a generous bound.
int writerOnceRead(const std::string& fifo) {
  for (int tries = 0; tries < 2000; ++tries) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

// Once the run has the cartridge in its slot (it holds the cartridge file),
// with its stop handlers in place; false when none did within a generous
// bound.
bool runHasTheCartridge(const ProgramBench& bench) {
  for (int tries = 0; tries < 2000; ++tries) {
    vprog::CartFileLock probe;
    platform::Status status;
    if (!(status = vprog::lockCartFile(bench.cart, probe)).ok()) return true;
    vprog::unlockCartFile(probe);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool isLink(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}
#endif

// Takes the user's right to write a file: mode 0444, the runs then made as
// an ordinary user; on Windows the read-only attribute.
bool protect(const std::string& path) {
#ifdef _WIN32
  return SetFileAttributesW(platform::widePath(path).c_str(), FILE_ATTRIBUTE_READONLY) != 0;
#else
  return chmod(path.c_str(), 0444) == 0;
#endif
}

// Without descriptor 1 the first file opened would get it, and the banner
// and the dots would go into the dump.
TEST(UserFiles, ARunStartedWithoutStandardStreamsKeepsItsTextOutOfTheDump) {
#ifdef _WIN32
  GTEST_SKIP() << "the test's program runner starts no program without standard handles on Windows";
#else
  for (const std::vector<int>& closed : {std::vector<int>{1}, std::vector<int>{0, 1, 2}}) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    ProgramBench game("game.vcart");
    insertDemoGame(game, 256, false, 0);
    writeWholeFile(game.dir.file("o.bin"), kOld);
    ProgramSetup setup;
    setup.closed = closed;
    auto run = game.run("romwright", {"-k", "64", "-rf", "o.bin"}, setup);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(game.file("o.bin"), firstBytes(game.file("game.sfc"), 64 * KB));
    EXPECT_EQ(folderEntries(game.dir.path),
              (std::vector<std::string>{"game.sfc", "game.vcart", "o.bin"}));
  }
#endif
}

// A 256 kB LoROM cartridge dumped with the map mode given: the dump reads nine
// chunks (the ninth shows the repeat), the verify eight.
TEST(UserFiles, ADumpThatDoesNotVerifyNeverReplacesAnEarlierFile) {
  const std::string dumped = "Reading ROM...\n" + dots(8) + "\nRead 256 kB\n\nVerifying...\n";
  const std::uint64_t beforeVerify = kCommandBytes * 3 + 9 * kChunkBytes + kCommandBytes;
  const struct {
    const char* what;
    std::vector<std::string> fault;
    std::string verifyText;
  } faults[] = {
      {"dirty contacts", {"--dirty"}, "X\nFailed!\n\n"},
      {"unplugged in the verify's fourth chunk",
       {"--unplug-after", std::to_string(beforeVerify + kCommandBytes + 3 * kChunkBytes + 100)},
       "...\n\nERROR: Device I/O failed\n"},
  };
  for (const auto& f : faults) {
    for (bool earlier : {true, false}) {
      SCOPED_TRACE(std::string(f.what) + (earlier ? ", earlier file" : ", no earlier file"));
      ProgramBench game("game.vcart");
      insertDemoGame(game, 256, false, 0);
      std::vector<std::string> fault = {"fault", game.cart};
      fault.insert(fault.end(), f.fault.begin(), f.fault.end());
      ASSERT_EQ(game.cartsim(fault).status, 0);
      if (earlier) writeWholeFile(game.dir.file("v.bin"), kOld);
      auto run = game.run("romwright", {"-l", "-rf", "v.bin"});
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, kBanner + dumped + f.verifyText);
      // Without an earlier file the dump stays, as the only copy there is.
      EXPECT_EQ(game.file("v.bin"), earlier ? kOld : game.file("game.sfc"));
      EXPECT_EQ(folderEntries(game.dir.path),
                (std::vector<std::string>{"game.sfc", "game.vcart", "v.bin"}));
    }
  }
}

// Run as a user the file modes apply to (root may write any file). The
// folder is the user's, so only the files' own protection stops them.
TEST(UserFiles, FilesTheUserMayNotWriteAreRefusedNotRenamedOver) {
  ProgramBench game("game.vcart");
  insertDemoGame(game, 256, false, 8);
  writeWholeFile(game.dir.file("ro.bin"), kOld);
  writeWholeFile(game.dir.file("ro.srm"), kOld);
  platform::testing::giveToOrdinaryUser(game.dir.path);
  ASSERT_TRUE(protect(game.dir.file("ro.bin")));
  ASSERT_TRUE(protect(game.dir.file("ro.srm")));
  ProgramSetup user;
#ifndef _WIN32
  user.asOrdinaryUser = true;
#endif

  auto run = game.run("romwright", {"-rf", "ro.bin", "-rs", "ro.srm"}, user);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner +
                         "Reading ROM...\nERROR: Could not open ro.bin\n\n"
                         "Reading Save RAM...\nERROR: Could not open ro.srm\n\n");
  EXPECT_EQ(game.file("ro.bin"), kOld);
  EXPECT_EQ(game.file("ro.srm"), kOld);

  // The virtual cartridge file is saved back at the end of every run, so a
  // protected one is refused before anything happens.
  ASSERT_TRUE(protect(game.cart));
  const auto cartBefore = game.file("game.vcart");
  run = game.run("romwright", {"-rf", "new.bin"}, user);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, kBanner + "ERROR: Could not open FTDI device\n");
  EXPECT_NE(run.err.find("may not be written"), std::string::npos) << run.err;
  auto fault = platform::testing::runProgram(
      {platform::testing::programPath("cartsim"), "fault", game.cart, "--dirty"}, user);
  EXPECT_EQ(fault.status, 1);
  EXPECT_EQ(fault.err, "cartsim: " + game.cart + ": Permission denied\n");
  EXPECT_EQ(game.file("game.vcart"), cartBefore);
#ifndef _WIN32
  struct stat info {};
  ASSERT_EQ(stat(game.cart.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0444u);
#endif
  EXPECT_EQ(folderEntries(game.dir.path),
            (std::vector<std::string>{"game.sfc", "game.vcart", "ro.bin", "ro.srm"}));
}

// A name that cannot be created (too long for its folder, in a folder that
// does not exist) is refused before the cartridge is read at all, detection
// included; a path just within the system's limit works, though the
// temporary name beside it would not fit as a whole path.
TEST(UserFiles, NamesAreCreatedBeforeAnythingIsRead) {
  ProgramBench game("game.vcart");
  insertDemoGame(game, 256, false, 8);
  const std::string tooLong(256, 'n');
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-rf", tooLong}, kBanner + "Reading ROM...\nERROR: Could not open " + tooLong + "\n\n"},
      {{"-rf", "missing/game.bin"}, kBanner + "Reading ROM...\nERROR: Could not open missing/game.bin\n\n"},
      {{"-rs", tooLong}, kBanner + "Reading Save RAM...\nERROR: Could not open " + tooLong + "\n\n"},
      {{"-rs", "missing/game.srm"},
       kBanner + "Reading Save RAM...\nERROR: Could not open missing/game.srm\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1].substr(0, 20));
    ProgramSetup setup;
    setup.set = {{"CARTLINK_VIRTUAL_REPORT", "1"}};
    auto run = game.run("romwright", c.args, setup);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    // The power-on, the mode switch and the power-off: nothing is read.
    EXPECT_NE(run.err.find("(8 bytes on the wire"), std::string::npos) << run.err;
    EXPECT_EQ(folderEntries(game.dir.path), (std::vector<std::string>{"game.sfc", "game.vcart"}));
  }

  // Folders of 200-character names down to a path of PATH_MAX - 1
  // characters, the longest the system takes, for a one-letter file name.
  std::string folder = game.dir.path;
  while (folder.size() + 1 + 200 + 2 < PATH_MAX - 1) {
    folder += '/';
    folder.append(200, 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder.size();
  }
  const std::size_t lastLength = PATH_MAX - 1 - folder.size() - 3;
  folder += '/';
  folder.append(lastLength, 'e');
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string rom = folder + "/r", save = folder + "/s";
  ASSERT_EQ(rom.size(), PATH_MAX - 1u);
  auto run = game.run("romwright", {"-rf", rom, "-rs", save});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(game.file(rom.substr(game.dir.path.size() + 1)), game.file("game.sfc"));
  EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"r", "s"}));
}

// A link that leads nowhere names the file to create: it is created whole or
// not at all, beside where the link leads, and the link stays.
TEST(UserFiles, ADumpThroughALinkToNothingCreatesTheFileBehindItWholeOrNotAtAll) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need a privilege on Windows";
#else
  ProgramBench game("game.vcart");
  insertDemoGame(game, 256, false, 0);
  ASSERT_EQ(mkdir(game.dir.file("dumps").c_str(), 0755), 0);
  ASSERT_EQ(symlink("dumps/target.bin", game.dir.file("ln.bin").c_str()), 0);
  // Unplugged in the dump's fourth chunk.
  ASSERT_EQ(game.cartsim({"fault", game.cart, "--unplug-after",
                          std::to_string(kCommandBytes * 3 + 3 * kChunkBytes + 100)})
                .status,
            0);
  auto run = game.run("romwright", {"-l", "-rf", "ln.bin"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner + "Reading ROM...\n...\n\nERROR: Device I/O failed\n");
  EXPECT_TRUE(folderEntries(game.dir.file("dumps")).empty());
  EXPECT_TRUE(isLink(game.dir.file("ln.bin")));

  ASSERT_EQ(game.cartsim({"fault", game.cart, "--clear"}).status, 0);
  run = game.run("romwright", {"-l", "-rf", "ln.bin"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(game.file("dumps/target.bin"), game.file("game.sfc"));
  EXPECT_EQ(folderEntries(game.dir.file("dumps")), std::vector<std::string>{"target.bin"});
  EXPECT_TRUE(isLink(game.dir.file("ln.bin")));
#endif
}

// Ctrl-C, kill and a closed terminal, arriving as the 100th byte of the
// dump's or the verify's fourth chunk goes out: that chunk is read to its
// end, nothing more is asked of the board, the slot is switched off, the
// status tells which signal ended the run, and no file is replaced or
// created.
TEST(UserFiles, AStopRequestLeavesTheEarlierFileAndNoTemporaryOne) {
  const std::uint64_t dumpStart = kCommandBytes * 3;
  const std::uint64_t verifyStart = dumpStart + 9 * kChunkBytes + kCommandBytes * 2;
  const std::string dumped = "Reading ROM...\n" + dots(8) + "\nRead 256 kB\n\nVerifying...\n";
  const struct {
    const char* what;
    std::uint64_t at;
    bool earlier;
    std::string out;
  } stops[] = {
      {"in the dump", dumpStart + 3 * kChunkBytes + 100, true, "Reading ROM...\n....\n\n"},
      {"in the verify", verifyStart + 3 * kChunkBytes + 100, true, dumped + "....\n\n"},
      {"in the verify, no earlier file", verifyStart + 3 * kChunkBytes + 100, false, dumped + "....\n\n"},
  };
  const struct {
    const char* name;
    int number;
  } signals[] = {{"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}};
  for (const auto& stop : stops) {
    for (const auto& signal : signals) {
      SCOPED_TRACE(std::string(signal.name) + " " + stop.what);
      ProgramBench game("game.vcart");
      insertDemoGame(game, 256, false, 0);
      ASSERT_EQ(game.cartsim({"fault", game.cart, "--signal-after",
                              std::to_string(stop.at) + ":" + signal.name})
                    .status,
                0);
      if (stop.earlier) writeWholeFile(game.dir.file("game.bin"), kOld);
      auto run = game.run("romwright", {"-l", "-rf", "game.bin"});
      EXPECT_EQ(run.status, 128 + signal.number);
      EXPECT_EQ(run.out, kBanner + stop.out);
      EXPECT_EQ(run.err, "Interrupted\n");
      if (stop.earlier) {
        EXPECT_EQ(game.file("game.bin"), kOld);
        EXPECT_EQ(folderEntries(game.dir.path),
                  (std::vector<std::string>{"game.bin", "game.sfc", "game.vcart"}));
      } else {
        EXPECT_EQ(folderEntries(game.dir.path), (std::vector<std::string>{"game.sfc", "game.vcart"}));
      }
      auto show = game.cartsim({"show", game.cart});
      EXPECT_EQ(show.status, 0) << show.err;
      EXPECT_NE(show.out.find("Faults fired: 1\n"), std::string::npos) << show.out;
      game.expectNoViolations();
    }
  }
}

// Refused before the programmer is opened, so the cartridge is untouched.
// Nothing writes into the FIFO, so an open that waited for a writer would
// never return. An image without data would have the chip erased for
// nothing but blank bytes.
TEST(UserFiles, AFlashImageThatIsNoRegularFileOrEmptyIsRefusedBeforeTheOpen) {
  ProgramBench game("game.vcart");
  insertDemoGame(game, 256, false, 0);
#ifdef _WIN32
  // Windows devices in every folder stand in for the FIFO.
  const char* const fifo = "NUL";
  const char* const device = "nul.sfc";
#else
  ASSERT_EQ(mkfifo(game.dir.file("f").c_str(), 0600), 0);
  const char* const fifo = "f";
  const char* const device = "/dev/zero";
#endif
  writeWholeFile(game.dir.file("empty.sfc"), {});
  writeWholeFile(game.dir.file("header.sfc"), std::vector<std::uint8_t>(512, 0xFF));
  const auto cartBefore = game.file("game.vcart");
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-wf", fifo}, std::string("ERROR: Could not open ") + fifo + "\n"},
      {{"-wf", device}, std::string("ERROR: Could not open ") + device + "\n"},
      {{"-wf", "empty.sfc"}, "ERROR: empty.sfc is empty\n"},
      {{"-m", "-wf", "empty.sfc"}, "ERROR: empty.sfc is empty\n"},
      {{"-h", "-s8", "-wf", "header.sfc"}, "ERROR: header.sfc is empty\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto run = game.run("romwright", c.args);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, kBanner + c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(game.file("game.vcart"), cartBefore);
  }
}

// A FIFO whose other end does nothing (no one there, or a writer that sends
// nothing, or a reader that reads nothing) keeps a transfer between the
// file and the cartridge waiting while the slot is powered. A stop ends
// that wait at once: the slot is switched off, nothing is written to the
// cartridge, stderr says "Interrupted" and the status names the signal.
TEST(UserFiles, AStopEndsAWaitOnAFifoWhoseOtherEndDoesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFOs in the file system and no signals by number";
#else
  enum class OtherEnd { Nobody, IdleWriter, IdleReader };
  const struct {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    OtherEnd end;
    int signal;
  } cases[] = {
      {"-ws, a writer that sends nothing", "romwright", {"-ws", "f"}, OtherEnd::IdleWriter, SIGINT},
      {"-ws, no writer", "romwright", {"-ws", "f"}, OtherEnd::Nobody, SIGTERM},
      {"-rf, a reader that reads nothing", "romwright", {"-rf", "f"}, OtherEnd::IdleReader, SIGTERM},
      {"-rf, no reader", "romwright", {"-rf", "f"}, OtherEnd::Nobody, SIGHUP},
      {"-rs, no reader", "romwright", {"-rs", "f"}, OtherEnd::Nobody, SIGINT},
      {"a copy, a reader that reads nothing", "decanter", {"f"}, OtherEnd::IdleReader, SIGINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramBench game("game.vcart");
    insertDemoGame(game, 256, false, 8);
    const std::string fifo = game.dir.file("f");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto sram = game.exported("--sram");
    auto started = game.start(c.program, c.args);
    int other = -1;
    if (c.end == OtherEnd::IdleWriter) other = writerOnceRead(fifo);
    if (c.end == OtherEnd::IdleReader) other = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_EQ(other >= 0, c.end != OtherEnd::Nobody);
    EXPECT_TRUE(runHasTheCartridge(game));
    // Time to get to the wait; a stop that comes sooner ends the run the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(started.pid, c.signal);
    auto run = platform::testing::finishProgram(started, 10000);
    if (other >= 0) ::close(other);
    EXPECT_EQ(run.status, 128 + c.signal);
    EXPECT_EQ(run.err, "Interrupted\n");
    // The stop is the only failure romwright tells.
    if (std::string(c.program) == "romwright") {
      EXPECT_EQ(run.out.rfind(kBanner, 0), 0u) << run.out;
      EXPECT_EQ(run.out.find("ERROR"), std::string::npos) << run.out;
    }
    EXPECT_EQ(game.exported("--sram"), sram);
    EXPECT_EQ(folderEntries(game.dir.path), (std::vector<std::string>{"f", "game.sfc", "game.vcart"}));
    game.expectNoViolations();
  }
#endif
}

// Printing is part of the work (for -re it is all of it): texts that could
// not be written to stdout (a full disk, /dev/full) fail a run that would
// have succeeded, with one line on stderr, while what the run did to the
// cartridge and the files stays done. A reader that went away (a closed
// pipe) is no failure: nobody is left to read, and the work goes on to the
// end.
TEST(UserFiles, TextsThatCannotBePrintedFailTheRunButTheWorkIsKept) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no full device (/dev/full) to write stdout into";
#else
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ::close(pipeEnds[0]);
  const int closedPipe = pipeEnds[1];
  const struct {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    int stdoutFd;
    int status;
    const char* kept;  // a file the run wrote, equal to game.sfc; or the save RAM
  } cases[] = {
      {"help into a full device", "romwright", {}, full, 1, ""},
      {"-re into a full device", "romwright", {"-re"}, full, 1, ""},
      {"-ws into a full device", "romwright", {"-ws", "save.srm"}, full, 1, "--sram"},
      {"-rf into a full device", "romwright", {"-l", "-rf", "dump.bin"}, full, 1, "dump.bin"},
      {"a copy into a full device", "decanter", {"dump.bin"}, full, 1, "dump.bin"},
      {"-rf into a closed pipe", "romwright", {"-l", "-rf", "dump.bin"}, closedPipe, 0, "dump.bin"},
      {"a copy into a closed pipe", "decanter", {"dump.bin"}, closedPipe, 0, "dump.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramBench game("game.vcart");
    insertDemoGame(game, 256, false, 8);
    const std::vector<std::uint8_t> save(8 * KB, 0x6B);
    game.put("save.srm", save);
    ProgramSetup setup;
    setup.stdoutFd = c.stdoutFd;
    auto run = game.run(c.program, c.args, setup);
    EXPECT_EQ(run.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(run.err, "");
    } else {
      const auto lines = linesOf(run.err);
      ASSERT_EQ(lines.size(), 1u) << run.err;
      EXPECT_EQ(lines[0].rfind(std::string(c.program) + ": could not write to standard output", 0), 0u)
          << run.err;
    }
    if (std::string(c.kept) == "--sram") {
      EXPECT_EQ(game.exported("--sram"), save);
    } else if (*c.kept != 0) {
      EXPECT_EQ(game.file(c.kept), game.file("game.sfc"));
    }
  }
  ::close(full);
  ::close(closedPipe);
#endif
}

// A real board answers one program at a time. A run that holds the
// cartridge (here waiting for its save file from a FIFO) keeps every other
// run out, which fails like a board in use: its own open message and
// status, and one line on stderr that says why. The first run's work is
// kept.
// On Windows the test itself holds the cartridge file the way a run does
// (open without sharing it with another run), as nothing there makes a run
// wait for its input the way a FIFO does.
TEST(UserFiles, ASecondRunOnACartridgeInUseFailsLikeABoardInUse) {
  ProgramBench game("game.vcart");
  insertDemoGame(game, 256, false, 8);
#ifdef _WIN32
  vprog::CartFileLock held;
  const platform::Status locked = vprog::lockCartFile(game.cart, held);
  ASSERT_TRUE(locked.ok()) << locked.message;
  ASSERT_GE(held.fd, 0);
#else
  const std::string fifo = game.dir.file("save.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto first = game.start("romwright", {"-ws", "save.fifo"});
  const int writer = writerOnceRead(fifo);
  ASSERT_GE(writer, 0);
#endif

  const struct {
    const char* program;
    std::vector<std::string> args;
    int status;
    std::string outEnd;
  } seconds[] = {
      {"romwright", {"-re"}, 255, "ERROR: Could not open FTDI device\n"},
      {"romwright", {"-ws", "game.sfc"}, 255, "ERROR: Could not open FTDI device\n"},
      {"decanter", {"copy.sfc"}, 1, "Device not found\n"},
  };
  for (const auto& second : seconds) {
    SCOPED_TRACE(second.program + (" " + second.args[0]));
    auto run = game.run(second.program, second.args);
    EXPECT_EQ(run.status, second.status);
    ASSERT_GE(run.out.size(), second.outEnd.size());
    EXPECT_EQ(run.out.substr(run.out.size() - second.outEnd.size()), second.outEnd) << run.out;
    EXPECT_EQ(linesOf(run.err),
              std::vector<std::string>{"virtual programmer (CARTLINK_VIRTUAL_CART=" + game.cart +
                                       "): " + game.cart + ": in use by another run"});
  }

#ifdef _WIN32
  // Let go, the cartridge serves the next run.
  vprog::unlockCartFile(held);
  auto next = game.run("romwright", {"-re"});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(folderEntries(game.dir.path), (std::vector<std::string>{"game.sfc", "game.vcart"}));
#else
  const std::vector<std::uint8_t> save(8 * KB, 0xA5);
  ASSERT_EQ(::write(writer, save.data(), save.size()), static_cast<ssize_t>(save.size()));
  ::close(writer);
  auto done = platform::testing::finishProgram(first);
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out, kBanner + "Autodetected LOROM\n\nWriting Save RAM...\nWrote 8192 Bytes\n\n");
  EXPECT_EQ(game.exported("--sram"), save);
  EXPECT_EQ(folderEntries(game.dir.path),
            (std::vector<std::string>{"game.sfc", "game.vcart", "save.fifo"}));
#endif
  game.expectNoViolations();
}

// The cartridge lives in its file between runs: a run whose cartridge could
// not be saved at the end (a full disk; here a file size limit below the
// file's size) has lost its work and fails, with the reason on stderr. The
// earlier file stays as it was, with no temporary file beside it.
TEST(UserFiles, ACartridgeFileThatCannotBeSavedFailsTheRun) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file size limit for a process (ulimit -f) to make the save fail";
#else
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string out;
  } runs[] = {
      {"settings display", {"-re"}, "Reading EEPROM...\nNo EEPROM Detected\n\n"},
      {"save RAM write", {"-ws", "save.srm"},
       "Autodetected LOROM\n\nWriting Save RAM...\nWrote 8192 Bytes\n\n"},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.what);
    ProgramBench game("game.vcart");
    insertDemoGame(game, 256, false, 8);
    game.put("save.srm", std::vector<std::uint8_t>(8 * KB, 0x3C));
    const auto before = game.file("game.vcart");
    ASSERT_GT(before.size(), 100 * KB);
    auto run = game.run("romwright", r.args, testing::withFileSizeLimit(100 * KB));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kBanner + r.out);
    const auto lines = linesOf(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind("virtual programmer: could not save " + game.cart + ": ", 0), 0u)
        << run.err;
    EXPECT_EQ(game.file("game.vcart"), before);
    EXPECT_EQ(folderEntries(game.dir.path),
              (std::vector<std::string>{"game.sfc", "game.vcart", "save.srm"}));
  }
#endif
}

}  // namespace
}  // namespace romwright
