// The virtual programmer as a driver backend: a simulated board with the
// cartridge of a virtual cartridge file in its slot, and its simulated clock.
#pragma once

#include <cstdint>
#include <string>

#include "platform/backend.h"
#include "platform/status.h"

namespace vprog {

// Set (to anything) to have the virtual programmer print what a run cost the
// device on stderr when the programmer is closed: the benchmarks read it.
inline constexpr const char* kVirtualReportVariable = "CARTLINK_VIRTUAL_REPORT";

// Set (to anything) to give the virtual board a driver without the latency
// call, like a vendor library too old to have it: the bridge then keeps its
// 16 ms default, and the benchmarks show what that costs.
inline constexpr const char* kVirtualDefaultLatencyVariable = "CARTLINK_VIRTUAL_DEFAULT_LATENCY";

// What the virtual board charged for a run, from the open to the close.
struct DeviceReport {
  std::uint64_t deviceUs = 0;    // the board's clock
  std::uint64_t wireBytes = 0;   // bytes across the link, both ways
  std::uint64_t chipWorkUs = 0;  // flash program and erase, EEPROM cycles
  // Of the device time: the host's pauses while no chip was working, and
  // the reads held back by the USB latency timer.
  std::uint64_t idlePauseUs = 0;
  std::uint64_t latencyWaitUs = 0;
  // Host CPU time the simulator itself spent: the cartridge file's load and
  // save, and the board's work on every driver call.
  std::uint64_t modelCpuUs = 0;
};

// The board model's own lower bound for a run: every byte on the wire at the
// link's rate, plus the chips' own work. What a run takes beyond it is
// waiting: pauses, poll rhythm, replies held by the USB latency timer.
double deviceBoundSeconds(const DeviceReport& report);

// The line the virtual programmer prints on stderr for a run when
// kVirtualReportVariable is set, with its line end.
std::string deviceReportLine(const DeviceReport& report);

// Loads the virtual cartridge file and fills the backend with the virtual
// board's driver and clock. The cartridge file is saved back when the device
// is closed (into the file behind it when it is a symbolic link), so a file
// the user may not write is refused here; report (when given) receives the
// run's figures then. On failure the backend is left untouched.
platform::Status makeVirtualBackend(const char* cartPath, platform::Backend& backend,
                                    DeviceReport* report = nullptr);

}  // namespace vprog
