// Whole flash tool runs on the virtual programmer, in process: what a run
// costs the host, and the device time the board model charges for it set
// against the model's own lower bound (every byte on the wire at the link's
// rate, plus the chips' own program, erase and EEPROM cycle times). The gap
// between the two is what the run spends waiting: the host's pauses beyond
// the chips' own work (pause_s), and the rest (wait_s), mostly replies held
// back by the USB latency timer (latency_s). model_cpu_s is the host CPU time
// the simulator itself took (cartridge file, board), which the time per
// iteration includes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/testing/program_run.h"
#include "romwright/app/run.h"
#include "virtual_programmer/cartsim.h"
#include "virtual_programmer/virtual_backend.h"

namespace romwright {
namespace {

// The flash cartridges' chip, named in the benchmarks' labels: the device
// time of a flash write is mostly this chip's own erase and program times.
const char* const kBenchChip = "Atmel AT49BV322D";

void cartsim(const std::vector<std::string>& args) {
  std::vector<std::string> full = {"cartsim"};
  full.insert(full.end(), args.begin(), args.end());
  std::FILE* quiet = std::fopen("/dev/null", "w");
  if (vprog::runCartsim(full, quiet, stderr) != vprog::kCartsimOk) std::abort();
  std::fclose(quiet);
}

// One romwright run against the cartridge file, its texts thrown away. A
// driver that cannot set the latency timer (an older vendor library) leaves
// the bridge at its 16 ms default.
int runOnce(const std::vector<std::string>& args, const std::string& cartPath, bool setsLatency,
            vprog::DeviceReport& report) {
  auto choose = [&] {
    platform::Backend backend;
    platform::Status status;
    if (!(status = vprog::makeVirtualBackend(cartPath.c_str(), backend, &report)).ok()) std::abort();
    if (!setsLatency) backend.driver.setLatencyTimer = nullptr;
    return backend;
  };
  std::fflush(stdout);
  const int savedOut = ::dup(1);
  const int devNull = ::open("/dev/null", O_WRONLY);
  ::dup2(devNull, 1);
  std::vector<std::string> full = {"romwright"};
  full.insert(full.end(), args.begin(), args.end());
  const int status = runRomwright(full, choose);
  std::fflush(stdout);
  ::dup2(savedOut, 1);
  ::close(savedOut);
  ::close(devNull);
  return status;
}

// Runs one command line on a fresh cartridge per iteration and reports the
// device time and the board model's bound, both in seconds. GAME in the
// arguments stands for a 4 MB HiROM demo image with 8 KB of save RAM,
// CHANGED for the same image with one byte changed, under the same file
// name (as a rebuilt ROM), SAVE for an 8 KB save file; state.range(0) says
// whether the driver sets the latency timer. A cartridge that is to hold
// something first gets it from a run of programFirst, once.
void benchRun(benchmark::State& state, const std::vector<std::string>& args,
              const std::vector<std::string>& makeCart,
              const std::vector<std::string>& programFirst = {}) {
  platform::testing::TempDir dir;
  const std::string cart = dir.file("cart.vcart");
  const std::string made = dir.file("made.vcart");
  cartsim({"demo-rom", dir.file("game.sfc"), "--hirom", "--size", "4096", "--sram", "8"});
  platform::testing::writeWholeFile(dir.file("save.srm"), std::vector<unsigned char>(8 * 1024, 0x5A));
  auto changed = platform::testing::readWholeFile(dir.file("game.sfc"));
  changed[0x123456] ^= 0x01;
  platform::testing::TempDir changedDir(dir.path);
  platform::testing::writeWholeFile(changedDir.file("game.sfc"), changed);
  auto placed = [&](std::vector<std::string> words) {
    for (std::string& word : words) {
      if (word == "GAME") word = dir.file("game.sfc");
      if (word == "CHANGED") word = changedDir.file("game.sfc");
      if (word == "SAVE") word = dir.file("save.srm");
      if (word == "DUMP") word = dir.file("dump.sfc");
      if (word == "REPORT") word = dir.file("report.json");
    }
    return words;
  };
  const std::vector<std::string> command = placed(args);
  std::vector<std::string> make = {"new", made};
  for (const std::string& word : placed(makeCart)) make.push_back(word);
  const bool setsLatency = state.range(0) != 0;
  cartsim(make);
  if (!programFirst.empty()) {
    vprog::DeviceReport before;
    if (runOnce(placed(programFirst), made, setsLatency, before) != kExitOk) std::abort();
  }
  int status = -1;
  vprog::DeviceReport report;
  for (auto _ : state) {
    state.PauseTiming();
    platform::testing::writeWholeFile(cart, platform::testing::readWholeFile(made));
    state.ResumeTiming();
    status = runOnce(command, cart, setsLatency, report);
  }
  if (status != kExitOk) state.SkipWithError("the run failed");
  const double deviceSeconds = static_cast<double>(report.deviceUs) / 1e6;
  const double boundSeconds = vprog::deviceBoundSeconds(report);
  const double pauseSeconds = static_cast<double>(report.idlePauseUs) / 1e6;
  state.counters["device_s"] = deviceSeconds;
  state.counters["bound_s"] = boundSeconds;
  state.counters["pause_s"] = pauseSeconds;
  state.counters["wait_s"] = deviceSeconds - boundSeconds - pauseSeconds;
  state.counters["latency_s"] = static_cast<double>(report.latencyWaitUs) / 1e6;
  state.counters["model_cpu_s"] = static_cast<double>(report.modelCpuUs) / 1e6;
  state.counters["wire_kB"] = static_cast<double>(report.wireBytes) / 1e3;
  if (std::find(makeCart.begin(), makeCart.end(), "--flash") != makeCart.end()) state.SetLabel(kBenchChip);
}

// A 4 MB HiROM image: settings record, whole-chip erase, 128 chunks,
// verify, save RAM clear.
void BM_FlashWrite4MB(benchmark::State& state) {
  benchRun(state, {"-wf", "GAME"}, {"--flash", "--chip", kBenchChip, "--sram", "8"});
}
// A 4 MB HiROM dump and its verify, plain and with the digests of the
// dump check (a report asks for all four); the difference in CPU time is
// what the hashing costs the host.
void BM_DumpRom4MB(benchmark::State& state) {
  benchRun(state, {"-h", "-rf", "DUMP"}, {"--game", "GAME", "--map", "hirom", "--sram", "8"});
}
void BM_DumpRom4MBWithReport(benchmark::State& state) {
  benchRun(state, {"-h", "-rf", "DUMP", "--report", "REPORT"}, {"--game", "GAME", "--map", "hirom", "--sram", "8"});
}
BENCHMARK(BM_DumpRom4MB)->Unit(benchmark::kMillisecond)->ArgName("latency_set")->Arg(1);
BENCHMARK(BM_DumpRom4MBWithReport)->Unit(benchmark::kMillisecond)->ArgName("latency_set")->Arg(1);

BENCHMARK(BM_FlashWrite4MB)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->ArgName("latency_set")
    ->Arg(0)
    ->Arg(1);

// A re-flash of the programmed 4 MB image with --only-changed: one byte
// changed (one sector erased, programmed and verified), and no change at
// all (the read-back alone). Against BM_FlashWrite4MB.
void BM_ReflashOneByte4MB(benchmark::State& state) {
  benchRun(state, {"--only-changed", "-wf", "CHANGED"}, {"--flash", "--chip", kBenchChip, "--sram", "8"},
           {"-wf", "GAME"});
}
BENCHMARK(BM_ReflashOneByte4MB)->Unit(benchmark::kMillisecond)->ArgName("latency_set")->Arg(0)->Arg(1);

void BM_ReflashUnchanged4MB(benchmark::State& state) {
  benchRun(state, {"--only-changed", "-wf", "GAME"}, {"--flash", "--chip", kBenchChip, "--sram", "8"},
           {"-wf", "GAME"});
}
BENCHMARK(BM_ReflashUnchanged4MB)->Unit(benchmark::kMillisecond)->ArgName("latency_set")->Arg(0)->Arg(1);

// -we: the flags byte erased and written.
void BM_SettingsUpdate(benchmark::State& state) { benchRun(state, {"-we"}, {"--flash", "--chip", kBenchChip}); }
BENCHMARK(BM_SettingsUpdate)->Unit(benchmark::kMillisecond)->ArgName("latency_set")->Arg(0)->Arg(1);

// -re: 1,024 samples of the data line, eight per reply.
void BM_SettingsShow(benchmark::State& state) { benchRun(state, {"-re"}, {"--flash", "--chip", kBenchChip}); }
BENCHMARK(BM_SettingsShow)->Unit(benchmark::kMillisecond)->ArgName("latency_set")->Arg(0)->Arg(1);

// -ws on a game cartridge: the map mode detected from the header, then 8 KB
// of save RAM written in 1 KB blocks.
void BM_SaveRamWrite(benchmark::State& state) {
  benchRun(state, {"-ws", "SAVE"}, {"--game", "GAME", "--map", "hirom", "--sram", "8"});
}
BENCHMARK(BM_SaveRamWrite)->Unit(benchmark::kMillisecond)->ArgName("latency_set")->Arg(0)->Arg(1);

// A bare power-off run, the baseline of every other figure.
void BM_PowerOff(benchmark::State& state) { benchRun(state, {"-x"}, {"--flash", "--chip", kBenchChip}); }
BENCHMARK(BM_PowerOff)->Unit(benchmark::kMillisecond)->ArgName("latency_set")->Arg(0)->Arg(1);

}  // namespace
}  // namespace romwright

BENCHMARK_MAIN();
