// Whole runs of the programs against a virtual cartridge, as a user makes
// them from a shell: a fresh folder, cartsim to make and look into the
// cartridge file, and a program run there with the cartridge in the slot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/testing/program_run.h"

namespace vprog::testing {

struct ProgramBench {
  platform::testing::TempDir dir;
  std::string cart;  // the cartridge file, in the folder

  explicit ProgramBench(const std::string& cartName = "cart.vcart");

  // cartsim with these arguments; nothing is checked.
  platform::testing::ProgramRun cartsim(std::vector<std::string> args) const;
  // "cartsim new" of the bench's cartridge with these options; it must work.
  void newCart(const std::vector<std::string>& options) const;
  // "cartsim demo-rom" into the folder; the bytes it wrote.
  std::vector<std::uint8_t> demoRom(const std::string& name, const std::vector<std::string>& options) const;

  // The program of that name from the build, run in the folder with the
  // cartridge in the slot and no vendor library within reach.
  platform::testing::ProgramRun run(const std::string& program, std::vector<std::string> args,
                                    platform::testing::ProgramSetup setup = {}) const;

  // The same, started and left running (finishProgram waits for it).
  platform::testing::StartedProgram start(const std::string& program, std::vector<std::string> args,
                                          platform::testing::ProgramSetup setup = {}) const;

  // A memory of the cartridge as "cartsim export" writes it ("--rom",
  // "--sram", "--eeprom", "--superfx-ram").
  std::vector<std::uint8_t> exported(const std::string& option) const;
  std::vector<std::uint8_t> file(const std::string& name) const;
  void put(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
  std::string show() const;
  // The board saw nothing wrong, in this run or any before.
  void expectNoViolations() const;
};

}  // namespace vprog::testing
