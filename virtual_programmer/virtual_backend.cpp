#include "virtual_programmer/virtual_backend.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "files/output_file.h"
#include "virtual_programmer/board.h"
#include "virtual_programmer/cart_file.h"
#include "virtual_programmer/timing.h"

namespace vprog {
namespace {

// The cartridge and the board in its slot, kept in one place for the
// backend's lifetime: the board and its chips point into the cartridge.
struct VirtualProgrammer {
  std::string cartPath;
  CartFileLock lock;  // held from the load to the save at the close
  bool saved = true;  // false once a save at the close has failed
  VirtualCart cart;
  Board board;
  DeviceReport* report = nullptr;
};

DeviceReport reportOf(const Board& board) {
  return DeviceReport{.deviceUs = board.nowUs,
                      .wireBytes = board.bytesMoved,
                      .chipWorkUs = board.chip.workUs + board.eeprom.workUs,
                      .idlePauseUs = board.idlePauseUs,
                      .latencyWaitUs = board.latencyWaitUs,
                      .modelCpuUs = board.modelCpuTicks * 1'000'000 / CLOCKS_PER_SEC};
}

// The simulator's own CPU time outside the board's driver calls (the
// cartridge file's load and save) is charged to the board as well.
void chargeModelCpu(Board& board, std::clock_t start) {
  const std::clock_t end = std::clock();
  if (start != static_cast<std::clock_t>(-1) && end >= start) {
    board.modelCpuTicks += static_cast<std::uint64_t>(end - start);
  }
}

// The cartridge keeps what was written to it: the file is brought up to date
// whenever the host lets go of the device.
void saveOnClose(void* context, Board& board) {
  auto& programmer = *static_cast<VirtualProgrammer*>(context);
  const std::clock_t start = std::clock();
#ifdef _WIN32
  // The held file would refuse the save's replace there.
  unlockCartFile(programmer.lock);
#endif
  const platform::Status saved = saveCartFile(programmer.cartPath, programmer.cart);
  if (!saved.ok()) programmer.saved = false;
  // The next run may have the cartridge now.
  unlockCartFile(programmer.lock);
  chargeModelCpu(board, start);

  // The run's figures come first, then what went wrong with the save.
  const DeviceReport report = reportOf(board);
  if (programmer.report != nullptr) *programmer.report = report;
  if (std::getenv(kVirtualReportVariable) != nullptr) {
    std::fputs(deviceReportLine(report).c_str(), stderr);
  }
  if (!saved.ok()) {
    std::fprintf(stderr, "virtual programmer: could not save %s: %s\n",
                 programmer.cartPath.c_str(), saved.message.c_str());
  }
}

bool savedAtClose(const void* owner) {
  return static_cast<const VirtualProgrammer*>(owner)->saved;
}

}  // namespace

double deviceBoundSeconds(const DeviceReport& report) {
  return static_cast<double>(report.wireBytes) / static_cast<double>(timing::kUsbBytesPerSecond) +
         static_cast<double>(report.chipWorkUs) / 1e6;
}

std::string deviceReportLine(const DeviceReport& report) {
  char line[320];
  std::snprintf(line, sizeof line,
                "virtual programmer: %.3f s of device time, bound %.3f s "
                "(%llu bytes on the wire, %.3f s of chip work); %.3f s of idle pauses, "
                "%.3f s of latency waits; %.3f s of host CPU in the simulator\n",
                static_cast<double>(report.deviceUs) / 1e6, deviceBoundSeconds(report),
                static_cast<unsigned long long>(report.wireBytes),
                static_cast<double>(report.chipWorkUs) / 1e6,
                static_cast<double>(report.idlePauseUs) / 1e6,
                static_cast<double>(report.latencyWaitUs) / 1e6,
                static_cast<double>(report.modelCpuUs) / 1e6);
  return line;
}

platform::Status makeVirtualBackend(const char* cartPath, platform::Backend& backend, DeviceReport* report) {
  const std::clock_t start = std::clock();
  auto programmer = std::make_shared<VirtualProgrammer>();
  programmer->report = report;
  // Held before the load, so that no run loads a cartridge that another run
  // is about to save over.
  if (platform::Status locked = lockCartFile(cartPath, programmer->lock); !locked.ok()) return locked;
  if (platform::Status loaded = loadCartFile(cartPath, programmer->cart); !loaded.ok()) return loaded;
  // Refused now rather than when the run's work is done and would be lost.
  if (files::planOutput(cartPath).kind != files::OutputTarget::Replace) {
    return platform::failure(platform::StatusCode::FileFailed,
                             std::string(cartPath) +
                                 ": may not be written, and the board saves the cartridge into it");
  }
  programmer->cartPath = cartPath;
  attachBoard(programmer->board, programmer->cart);
  programmer->board.onClose = saveOnClose;
  programmer->board.closeContext = programmer.get();

  chargeModelCpu(programmer->board, start);

  backend.driver = boardDriver(programmer->board);
  if (std::getenv(kVirtualDefaultLatencyVariable) != nullptr) backend.driver.setLatencyTimer = nullptr;
  backend.clock = boardClock(programmer->board);
  backend.owner = programmer;
  backend.keptAtClose = savedAtClose;
  return platform::okStatus();
}

}  // namespace vprog
