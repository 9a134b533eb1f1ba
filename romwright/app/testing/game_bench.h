// Whole romwright runs on a virtual game cartridge, as a user makes them
// with cartsim and runs them from a shell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/testing/program_run.h"

namespace romwright::testing {

inline const std::string kBanner = "romwright 1.0 - SNES flash cartridge programmer\n\n";

inline std::string dots(std::size_t n) { return std::string(n, '.'); }

// A folder with a demo ROM (game.sfc) and a game cartridge holding it (game.vcart).
struct GameBench {
  platform::testing::TempDir dir;
  std::string cart = dir.file("game.vcart");

  GameBench(int romKb, bool hiRom, int sramKb);
  // A cartridge holding any ROM, of any size.
  GameBench(const std::vector<std::uint8_t>& rom, bool hiRom);

  void makeCartridge(bool hiRom, int sramKb);

  // romwright in the bench's folder with the cartridge in the slot.
  platform::testing::ProgramRun romwright(std::vector<std::string> args,
                                          long fileSizeLimit = -1) const;
  // The same with more of the setup given (closed streams, another user).
  platform::testing::ProgramRun romwright(std::vector<std::string> args,
                                          platform::testing::ProgramSetup setup) const;
  platform::testing::ProgramRun cartsim(std::vector<std::string> args) const;

  std::vector<std::uint8_t> exportedSram() const;
  void expectNoViolations() const;
  std::vector<std::uint8_t> file(const std::string& name) const;
};

}  // namespace romwright::testing
