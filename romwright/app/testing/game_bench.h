// Whole romwright runs on virtual game and flash cartridges, as a user makes
// them with cartsim and runs them from a shell, on the shared program bench.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/testing/program_run.h"
#include "virtual_programmer/testing/program_bench.h"

namespace romwright::testing {

inline const std::string kBanner = "romwright 1.0 - SNES flash cartridge programmer\n\n";

inline std::string dots(std::size_t n) { return std::string(n, '.'); }

// A demo ROM (game.sfc) in the bench's folder and a game cartridge holding
// it in the bench's cartridge file.
void insertDemoGame(const vprog::testing::ProgramBench& bench, int romKb, bool hiRom, int sramKb);
// A game cartridge holding any ROM (game.sfc), of any size, without save RAM.
void insertGame(const vprog::testing::ProgramBench& bench, const std::vector<std::uint8_t>& rom,
                bool hiRom);

// A blank flash cartridge carrying that chip (a row or a name of `cartsim
// chips`) with 32 KB of save RAM, plus any further `cartsim new` options.
void insertFlashCart(const vprog::testing::ProgramBench& bench, const std::string& chip,
                     const std::vector<std::string>& extra = {});

// A run whose files may not grow beyond bytes.
platform::testing::ProgramSetup withFileSizeLimit(long bytes);

}  // namespace romwright::testing
