#include "romwright/app/testing/game_bench.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace romwright::testing {

using platform::testing::programPath;
using platform::testing::ProgramRun;
using platform::testing::ProgramSetup;
using platform::testing::readWholeFile;
using platform::testing::runProgram;

GameBench::GameBench(int romKb, bool hiRom, int sramKb) {
  std::vector<std::string> demo = {programPath("cartsim"), "demo-rom", dir.file("game.sfc"),
                                   "--size", std::to_string(romKb)};
  if (hiRom) demo.push_back("--hirom");
  EXPECT_EQ(runProgram(demo).status, 0);
  makeCartridge(hiRom, sramKb);
}

GameBench::GameBench(const std::vector<std::uint8_t>& rom, bool hiRom) {
  platform::testing::writeWholeFile(dir.file("game.sfc"), rom);
  makeCartridge(hiRom, 0);
}

void GameBench::makeCartridge(bool hiRom, int sramKb) {
  std::vector<std::string> make = {programPath("cartsim"), "new", cart, "--game",
                                   dir.file("game.sfc"), "--map", hiRom ? "hirom" : "lorom"};
  if (sramKb > 0) {
    make.push_back("--sram");
    make.push_back(std::to_string(sramKb));
  }
  EXPECT_EQ(runProgram(make).status, 0);
}

ProgramRun GameBench::romwright(std::vector<std::string> args, long fileSizeLimit) const {
  ProgramSetup setup;
  setup.fileSizeLimit = fileSizeLimit;
  return romwright(std::move(args), setup);
}

ProgramRun GameBench::romwright(std::vector<std::string> args, ProgramSetup setup) const {
  args.insert(args.begin(), programPath("romwright"));
  setup.workingDir = dir.path;
  setup.set.push_back({"CARTLINK_VIRTUAL_CART", cart});
  setup.unset.push_back("LD_LIBRARY_PATH");
  return runProgram(args, setup);
}

ProgramRun GameBench::cartsim(std::vector<std::string> args) const {
  args.insert(args.begin(), programPath("cartsim"));
  return runProgram(args);
}

std::vector<std::uint8_t> GameBench::exportedSram() const {
  const std::string out = dir.file("exported.sram");
  EXPECT_EQ(cartsim({"export", cart, "--sram", out}).status, 0);
  auto bytes = readWholeFile(out);
  std::remove(out.c_str());
  return bytes;
}

void GameBench::expectNoViolations() const {
  auto show = cartsim({"show", cart});
  EXPECT_EQ(show.status, 0);
  EXPECT_NE(show.out.find("Violations:   0\n"), std::string::npos) << show.out;
}

std::vector<std::uint8_t> GameBench::file(const std::string& name) const {
  return readWholeFile(dir.file(name));
}

}  // namespace romwright::testing
