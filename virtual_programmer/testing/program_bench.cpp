/*
 * Runs the cartsim tool and the built programs as child processes in a temporary folder, on one
 * cartridge file held in that folder. cartsim makes, shows and exports the cartridge. run and
 * start launch a program with the cartridge variable set and LD_LIBRARY_PATH removed. file and put
 * read and write the folder's files directly.
 */
#include "virtual_programmer/testing/program_bench.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "drivers/backend_choice.h"

namespace vprog::testing {

using platform::testing::ProgramRun;
using platform::testing::ProgramSetup;

// dir is declared before cart, so the folder exists by the time its file name is formed.
ProgramBench::ProgramBench(const std::string& cartName) : cart(dir.file(cartName)) {}

ProgramRun ProgramBench::cartsim(std::vector<std::string> args) const {
  // The program's path goes first, as argv[0].
  args.insert(args.begin(), platform::testing::programPath("cartsim"));
  return platform::testing::runProgram(args);
}

void ProgramBench::newCart(const std::vector<std::string>& options) const {
  std::vector<std::string> args = {"new", cart};
  args.insert(args.end(), options.begin(), options.end());
  const ProgramRun made = cartsim(args);
  // EXPECT rather than ASSERT, so the test goes on and the tool's output is printed on failure.
  EXPECT_EQ(made.status, 0) << made.out << made.err;
}

std::vector<std::uint8_t> ProgramBench::demoRom(const std::string& name,
                                                const std::vector<std::string>& options) const {
  std::vector<std::string> args = {"demo-rom", dir.file(name)};
  args.insert(args.end(), options.begin(), options.end());
  const ProgramRun made = cartsim(args);
  EXPECT_EQ(made.status, 0) << made.out << made.err;
  // Returns the bytes read back from the written file, not the tool's output.
  return file(name);
}

ProgramRun ProgramBench::run(const std::string& program, std::vector<std::string> args,
                             ProgramSetup setup) const {
  platform::testing::StartedProgram started = start(program, std::move(args), std::move(setup));
  return platform::testing::finishProgram(started);
}

platform::testing::StartedProgram ProgramBench::start(const std::string& program,
                                                      std::vector<std::string> args,
                                                      ProgramSetup setup) const {
  args.insert(args.begin(), platform::testing::programPath(program));
  // A working directory the caller chose is kept; otherwise the run happens in the bench's folder.
  if (setup.workingDir.empty()) setup.workingDir = dir.path;
  // Appended after the caller's settings, so that the program's backend choice finds this
  // cartridge.
  setup.set.push_back({drivers::kVirtualCartVariable, cart});
  // Removed so the child cannot find a vendor library through the test's environment.
  setup.unset.push_back("LD_LIBRARY_PATH");
  return platform::testing::startProgram(args, setup);
}

std::vector<std::uint8_t> ProgramBench::exported(const std::string& option) const {
  // One fixed name per bench, deleted after reading, so repeated exports do not leave files
  // behind.
  const std::string out = dir.file("exported.bin");
  const ProgramRun done = cartsim({"export", cart, option, out});
  EXPECT_EQ(done.status, 0) << done.err;
  auto bytes = platform::testing::readWholeFile(out);
  std::remove(out.c_str());
  return bytes;
}

std::vector<std::uint8_t> ProgramBench::file(const std::string& name) const {
  return platform::testing::readWholeFile(dir.file(name));
}

void ProgramBench::put(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  platform::testing::writeWholeFile(dir.file(name), bytes);
}

std::string ProgramBench::show() const { return cartsim({"show", cart}).out; }

void ProgramBench::expectNoViolations() const {
  const std::string text = show();
  // Looks for the exact text, with three spaces. Any other count fails and prints the full show
  // output.
  EXPECT_NE(text.find("Violations:   0\n"), std::string::npos) << text;
}

}  // namespace vprog::testing
