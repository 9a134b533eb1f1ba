// Whole flash tool runs on the virtual programmer, in process: what a run
// costs the host, and the device time the board model charges for it set
// against the model's own lower bound (every byte on the wire at the link's
// rate, plus the chips' own program, erase and EEPROM cycle times). The gap
// between the two is what the run spends waiting: pauses, the poll rhythm of
// the erase, and replies held back by the USB latency timer.
//
// Every run is measured twice: latency_set:1 as the programs run, with the
// latency timer set to 2 ms at the open, and latency_set:0 with a driver that
// cannot set it, so the chip keeps its 16 ms default. The difference in
// device_s is what the short latency gains.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/testing/program_run.h"
#include "romwright/app/run.h"
#include "virtual_programmer/cartsim.h"
#include "virtual_programmer/flash_chip.h"
#include "virtual_programmer/timing.h"
#include "virtual_programmer/virtual_backend.h"

namespace romwright {
namespace {

namespace timing = vprog::timing;

// The virtual board's driver, with every byte that crosses it counted.
struct CountingDriver {
  platform::Driver inner{};
  std::uint64_t bytes = 0;
};

platform::Driver countingDriver(CountingDriver& counting, bool setsLatency) {
  platform::Driver driver{
      .name = "counted virtual programmer",
      .state = &counting,
      .openEx = [](void* state, void* arg, platform::Dword flags, platform::FtHandle* handle) {
        auto& c = *static_cast<CountingDriver*>(state);
        return c.inner.openEx(c.inner.state, arg, flags, handle);
      },
      .write = [](void* state, platform::FtHandle handle, void* buffer, platform::Dword count,
                  platform::Dword* written) {
        auto& c = *static_cast<CountingDriver*>(state);
        const platform::FtStatus status = c.inner.write(c.inner.state, handle, buffer, count, written);
        c.bytes += *written;
        return status;
      },
      .read = [](void* state, platform::FtHandle handle, void* buffer, platform::Dword count,
                 platform::Dword* received) {
        auto& c = *static_cast<CountingDriver*>(state);
        const platform::FtStatus status = c.inner.read(c.inner.state, handle, buffer, count, received);
        c.bytes += *received;
        return status;
      },
      .close = [](void* state, platform::FtHandle handle) {
        auto& c = *static_cast<CountingDriver*>(state);
        return c.inner.close(c.inner.state, handle);
      },
      .setLatencyTimer = [](void* state, platform::FtHandle handle, std::uint8_t ms) {
        auto& c = *static_cast<CountingDriver*>(state);
        return c.inner.setLatencyTimer(c.inner.state, handle, ms);
      },
      .setTimeouts = [](void* state, platform::FtHandle handle, platform::Dword readMs,
                        platform::Dword writeMs) {
        auto& c = *static_cast<CountingDriver*>(state);
        return c.inner.setTimeouts(c.inner.state, handle, readMs, writeMs);
      },
  };
  if (!setsLatency) driver.setLatencyTimer = nullptr;
  return driver;
}

void cartsim(const std::vector<std::string>& args) {
  std::vector<std::string> full = {"cartsim"};
  full.insert(full.end(), args.begin(), args.end());
  std::FILE* quiet = std::fopen("/dev/null", "w");
  if (vprog::runCartsim(full, quiet, stderr) != vprog::kCartsimOk) std::abort();
  std::fclose(quiet);
}

struct RunFigures {
  int status = -1;
  std::uint64_t deviceMs = 0;  // the board's clock at the end of the run
  std::uint64_t wireBytes = 0;
};

// One romwright run against the cartridge file, its texts thrown away.
RunFigures runOnce(const std::vector<std::string>& args, const std::string& cartPath,
                   bool setsLatency) {
  RunFigures figures;
  CountingDriver counting;
  platform::Backend kept;
  auto choose = [&] {
    platform::Backend backend;
    std::string error;
    if (!vprog::makeVirtualBackend(cartPath.c_str(), backend, error)) std::abort();
    counting.inner = backend.driver;
    backend.driver = countingDriver(counting, setsLatency);
    kept = backend;
    return backend;
  };
  std::fflush(stdout);
  const int savedOut = ::dup(1);
  const int devNull = ::open("/dev/null", O_WRONLY);
  ::dup2(devNull, 1);
  std::vector<std::string> full = {"romwright"};
  full.insert(full.end(), args.begin(), args.end());
  figures.status = runRomwright(full, choose);
  std::fflush(stdout);
  ::dup2(savedOut, 1);
  ::close(savedOut);
  ::close(devNull);
  figures.deviceMs = kept.clock.ticksMs(kept.clock.state);
  figures.wireBytes = counting.bytes;
  return figures;
}

double wireSeconds(std::uint64_t bytes) {
  return static_cast<double>(bytes) / static_cast<double>(timing::kUsbBytesPerSecond);
}

// Runs one command line on a fresh cartridge per iteration and reports the
// device time and the bound, both in seconds. GAME in the arguments stands
// for a 4 MB HiROM demo image with 8 KB of save RAM, SAVE for an 8 KB save
// file; state.range(0) says whether the driver sets the latency timer.
void benchRun(benchmark::State& state, const std::vector<std::string>& args,
              const std::vector<std::string>& makeCart, double chipSeconds) {
  platform::testing::TempDir dir;
  const std::string cart = dir.file("cart.vcart");
  cartsim({"demo-rom", dir.file("game.sfc"), "--hirom", "--size", "4096", "--sram", "8"});
  platform::testing::writeWholeFile(dir.file("save.srm"), std::vector<unsigned char>(8 * 1024, 0x5A));
  auto placed = [&](std::vector<std::string> words) {
    for (std::string& word : words) {
      if (word == "GAME") word = dir.file("game.sfc");
      if (word == "SAVE") word = dir.file("save.srm");
    }
    return words;
  };
  const std::vector<std::string> command = placed(args);
  std::vector<std::string> make = {"new", cart};
  for (const std::string& word : placed(makeCart)) make.push_back(word);
  const bool setsLatency = state.range(0) != 0;
  RunFigures last;
  for (auto _ : state) {
    state.PauseTiming();
    cartsim(make);
    state.ResumeTiming();
    last = runOnce(command, cart, setsLatency);
  }
  if (last.status != kExitOk) state.SkipWithError("the run failed");
  state.counters["device_s"] = static_cast<double>(last.deviceMs) / 1000.0;
  state.counters["bound_s"] = wireSeconds(last.wireBytes) + chipSeconds;
  state.counters["wire_kB"] = static_cast<double>(last.wireBytes) / 1e3;
}

double us(std::uint64_t microseconds) { return static_cast<double>(microseconds) / 1e6; }

// A 4 MB HiROM image: whole-chip erase, 128 chunks, verify, save RAM clear,
// and the 128-byte settings record: 128 erase cycles, and write cycles for
// the flags, the five bytes of the name ("/game") and its terminator.
void BM_FlashWrite4MB(benchmark::State& state) {
  const double chip = us(timing::kFlashChipEraseUs) +
                      us(timing::kFlashByteProgramUs) * vprog::kFlashSize +
                      us(timing::kEepromWriteCycleUs) * (128 + 7);
  benchRun(state, {"-wf", "GAME"}, {"--flash", "--sram", "8"}, chip);
}
BENCHMARK(BM_FlashWrite4MB)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->ArgName("latency_set")
    ->Arg(0)
    ->Arg(1);

// -we: the flags byte erased and written.
void BM_SettingsUpdate(benchmark::State& state) {
  benchRun(state, {"-we"}, {"--flash"}, us(timing::kEepromWriteCycleUs) * 2);
}
BENCHMARK(BM_SettingsUpdate)->Unit(benchmark::kMillisecond)->ArgName("latency_set")->Arg(0)->Arg(1);

// -re: 1,024 samples of the data line, eight per reply.
void BM_SettingsShow(benchmark::State& state) {
  benchRun(state, {"-re"}, {"--flash"}, 0.0);
}
BENCHMARK(BM_SettingsShow)->Unit(benchmark::kMillisecond)->ArgName("latency_set")->Arg(0)->Arg(1);

// -ws on a game cartridge: the map mode detected from the header, then 8 KB
// of save RAM written in 1 KB blocks.
void BM_SaveRamWrite(benchmark::State& state) {
  benchRun(state, {"-ws", "SAVE"}, {"--game", "GAME", "--map", "hirom", "--sram", "8"}, 0.0);
}
BENCHMARK(BM_SaveRamWrite)->Unit(benchmark::kMillisecond)->ArgName("latency_set")->Arg(0)->Arg(1);

// A bare power-off run, the baseline of every other figure.
void BM_PowerOff(benchmark::State& state) { benchRun(state, {"-x"}, {"--flash"}, 0.0); }
BENCHMARK(BM_PowerOff)->Unit(benchmark::kMillisecond)->ArgName("latency_set")->Arg(0)->Arg(1);

}  // namespace
}  // namespace romwright

BENCHMARK_MAIN();
