// What the dump check costs the host: reading a DAT the size of the full
// SNES set (about 4,000 games, 2 MB), and the four digests over a dump.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dumpcheck/dat.h"
#include "dumpcheck/hashes.h"
#include "platform/testing/program_run.h"

namespace dumpcheck {
namespace {

std::string hexOf(std::uint64_t seed, std::size_t digits) {
  std::string text;
  while (text.size() < digits) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    char piece[17];
    std::snprintf(piece, sizeof piece, "%016llX", static_cast<unsigned long long>(seed));
    text += piece;
  }
  return text.substr(0, digits);
}

// A made-up DAT laid out as the published ones are: a document type, a
// header, and per game a description, a release and a rom with all four digests.
std::string generatedDat(int games) {
  std::string text =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
      "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
      "<datafile>\n\t<header>\n\t\t<name>Nintendo - Super Nintendo Entertainment System</name>\n"
      "\t\t<version>20240101-000000</version>\n\t</header>\n";
  for (int g = 0; g < games; ++g) {
    const std::string name = "Generated Game Title Number " + std::to_string(g) + " (USA) (Rev 1)";
    text += "\t<game name=\"" + name + "\">\n\t\t<description>" + name + "</description>\n";
    text += "\t\t<release name=\"" + name + "\" region=\"USA\"/>\n";
    text += "\t\t<rom name=\"" + name + ".sfc\" size=\"" + std::to_string(524288 << (g % 4)) + "\" crc=\"" +
            hexOf(g * 4 + 1, 8) + "\" md5=\"" + hexOf(g * 4 + 2, 32) + "\" sha1=\"" + hexOf(g * 4 + 3, 40) +
            "\" sha256=\"" + hexOf(g * 4 + 4, 64) + "\" status=\"verified\"/>\n\t</game>\n";
  }
  return text + "</datafile>\n";
}

void BM_LoadDat(benchmark::State& state) {
  platform::testing::TempDir dir;
  const std::string text = generatedDat(static_cast<int>(state.range(0)));
  platform::testing::writeWholeFile(dir.file("set.dat"), std::vector<unsigned char>(text.begin(), text.end()));
  for (auto _ : state) {
    DatSet set;
    const platform::Status loaded = loadDatFile(dir.file("set.dat"), set);
    if (!loaded.ok()) state.SkipWithError(loaded.message.c_str());
    benchmark::DoNotOptimize(set.roms.data());
  }
  state.counters["dat_MB"] = static_cast<double>(text.size()) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LoadDat)->Arg(4000)->Unit(benchmark::kMillisecond);

// Size, CRC-32, MD5, SHA-1 and SHA-256 in one pass over a dump of this many KB.
void BM_HashDump(benchmark::State& state) {
  std::vector<std::uint8_t> dump(static_cast<std::size_t>(state.range(0)) * 1024);
  for (std::size_t i = 0; i < dump.size(); ++i) dump[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  for (auto _ : state) {
    FileHashes hashes;
    hashBytes(dump.data(), dump.size(), hashes);
    benchmark::DoNotOptimize(hashes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(dump.size()));
}
BENCHMARK(BM_HashDump)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dumpcheck

BENCHMARK_MAIN();
