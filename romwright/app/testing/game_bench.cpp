#include "romwright/app/testing/game_bench.h"

namespace romwright::testing {
namespace {

void insertCartridge(const vprog::testing::ProgramBench& bench, bool hiRom, int sramKb) {
  std::vector<std::string> options = {"--game", bench.dir.file("game.sfc"), "--map", hiRom ? "hirom" : "lorom"};
  if (sramKb > 0) {
    options.push_back("--sram");
    options.push_back(std::to_string(sramKb));
  }
  bench.newCart(options);
}

}  // namespace

void insertDemoGame(const vprog::testing::ProgramBench& bench, int romKb, bool hiRom, int sramKb) {
  std::vector<std::string> demo = {"--size", std::to_string(romKb)};
  if (hiRom) demo.push_back("--hirom");
  bench.demoRom("game.sfc", demo);
  insertCartridge(bench, hiRom, sramKb);
}

void insertGame(const vprog::testing::ProgramBench& bench, const std::vector<std::uint8_t>& rom,
                bool hiRom) {
  bench.put("game.sfc", rom);
  insertCartridge(bench, hiRom, 0);
}

void insertFlashCart(const vprog::testing::ProgramBench& bench, const std::string& chip,
                     const std::vector<std::string>& extra) {
  std::vector<std::string> options = {"--flash", "--chip", chip, "--sram", "32"};
  options.insert(options.end(), extra.begin(), extra.end());
  bench.newCart(options);
}

platform::testing::ProgramSetup withFileSizeLimit(long bytes) {
  platform::testing::ProgramSetup setup;
  setup.fileSizeLimit = bytes;
  return setup;
}

}  // namespace romwright::testing
