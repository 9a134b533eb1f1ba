// The progress line of romwright --progress and decanter /progress, as a
// user sees it: redrawn in place on a terminal (a pseudo-terminal here),
// one line per phase in a file or pipe. The virtual board keeps the time, so
// rates and times left are the same on every machine.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "drivers/backend_choice.h"
#include "platform/testing/program_run.h"
#include "romwright/app/testing/game_bench.h"
#include "virtual_programmer/testing/program_bench.h"

namespace romwright {
namespace {

using platform::testing::programPath;
using platform::testing::ProgramRun;
using vprog::testing::ProgramBench;

struct TerminalRun {
  int status = -1;
  std::string out;  // what the terminal received, stdout and stderr together
};

// The program with the bench's cartridge in the slot and a pseudo-terminal
// for its standard streams, as in an interactive shell.
TerminalRun runOnTerminal(const ProgramBench& bench, const std::string& program,
                          const std::vector<std::string>& args) {
  std::vector<std::string> argv = {programPath(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);

  TerminalRun run;
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) {
    ADD_FAILURE() << "forkpty failed";
    return run;
  }
  if (child == 0) {
    if (::chdir(bench.dir.path.c_str()) != 0) ::_exit(127);
    ::setenv(drivers::kVirtualCartVariable, bench.cart.c_str(), 1);
    ::unsetenv("LD_LIBRARY_PATH");
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      run.out.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // the child closed its side: EIO on Linux
    }
  }
  ::close(master);
  int status = 0;
  if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ProgressLine, OnATerminalEachPhaseIsOneLineRedrawnWithPercentageRateAndTimeLeft) {
  ProgramBench bench;
  testing::insertFlashCart(bench, "5");
  bench.demoRom("game.sfc", {"--size", "1024", "--sram", "8", "--hirom"});
  const TerminalRun run = runOnTerminal(bench, "romwright", {"--progress", "-wf", "game.sfc"});
  ASSERT_EQ(run.status, 0) << run.out;
  // The terminal turns each line end into a carriage return and a line end.
  EXPECT_LT(run.out.find("Autodetected HIROM"), run.out.find("Flash Erase...")) << run.out;
  // No dots: the line starts where they would.
  EXPECT_NE(run.out.find("Flash Erase...\r\n\rErasing       0%"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Flash Write...\r\n\rProgramming   0%"), std::string::npos) << run.out;
  // The erase line is drawn once at its start and once a second, 28 seconds
  // of a chip erase, with the time left counting down.
  EXPECT_GE(count(run.out, "\rErasing"), 29u) << run.out;
  EXPECT_NE(run.out.find("\rErasing      50%  2048/4096 KB"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("0:14 left"), std::string::npos) << run.out;
  // Programming and verify: drawn at the start, per 32 KB and at the end.
  EXPECT_EQ(count(run.out, "\rProgramming"), 34u) << run.out;
  EXPECT_EQ(count(run.out, "\rVerifying"), 34u) << run.out;
  const std::regex done("\rProgramming 100%  1024/1024 KB  [0-9]+ KB/s  0:00 left\r\nDone! [0-9]+ Seconds");
  EXPECT_TRUE(std::regex_search(run.out, done)) << run.out;
  EXPECT_NE(run.out.find("\rVerifying   100%  1024/1024 KB"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\r\nGOOD\r\n"), std::string::npos) << run.out;
}

TEST(ProgressLine, InAFileEachPhaseIsOneLineAtItsEnd) {
  ProgramBench bench;
  testing::insertFlashCart(bench, "5");
  bench.demoRom("game.sfc", {"--size", "256", "--sram", "8"});
  ProgramRun run = bench.run("romwright", {"-wf", "game.sfc", "--progress"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::regex transcript(
      "Found Spansion S29JL032H-22\n\n"
      "Flash Erase...\nErasing     100%  320/320 KB  [0-9]+ KB/s  0:00 left\nDone! 4 Seconds\n\n"
      "Flash Write...\nProgramming 100%  256/256 KB  [0-9]+ KB/s  0:00 left\nDone! 1 Seconds\n\n"
      "Verifying...\nVerifying   100%  256/256 KB  [0-9]+ KB/s  0:00 left\nGOOD\n\n$");
  EXPECT_TRUE(std::regex_search(run.out, transcript)) << run.out;
  EXPECT_EQ(run.out.find('\r'), std::string::npos);

  run = bench.run("romwright", {"--progress", "-k", "64", "-rf", "back.bin"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Reading ROM...\nReading     100%  64/64 KB  "), std::string::npos) << run.out;

  // The copy tool's read gets its line, ended by a line end of its own.
  ProgramBench game;
  testing::insertDemoGame(game, 512, false, 8);
  run = game.run("decanter", {"/progress", "copy.sfc"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::regex copied("Reading 4,096K ROM\nReading     100%  512/512 KB  [0-9]+ KB/s  0:00 left\nChecksum OK!\n");
  EXPECT_TRUE(std::regex_search(run.out, copied)) << run.out;
}

}  // namespace
}  // namespace romwright
