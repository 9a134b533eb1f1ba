// Protocol throughput of the virtual board: the exact traffic of a 4 MB flash
// write and of a 4 MB dump, pushed through the driver table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "virtual_programmer/board.h"
#include "virtual_programmer/eeprom.h"
#include "virtual_programmer/flash_chip.h"

namespace vprog {
namespace {

// 128 batches of 32 blocks of 1 KB: 128 × 32 × 1024 = 4 MB, one pass over the image.
constexpr std::uint32_t kBlock = 1024;
constexpr std::uint32_t kChunkBlocks = 32;
constexpr std::uint32_t kChunks = 128;
// The cartridge's chip, named in each benchmark's label: the flash write
// spends its device time on this chip's own byte program time.
constexpr FlashChipId kBenchChip = {0x01, 0x55};  // Spansion S29JL032H-21

// Dereferences the lookup's result directly, so kBenchChip must be a chip the model table knows.
const char* benchChipName() { return findChipModel(kBenchChip.manufacturer, kBenchChip.device)->name; }

// board keeps a pointer to cart, which by attachBoard must outlive it and stay in place; copying
// is deleted so that no copy's board points at another object's cartridge.
struct Bench {
  VirtualCart cart;
  Board board;
  platform::Driver driver{};
  platform::FtHandle handle = nullptr;

  Bench() {
    // The cartridge is filled first because attachBoard fits the chip models from it. The driver
    // and the open come next, and the power command last, because a flash block with the slot off
    // answers kFlashBlockSlotOff.
    cart.kind = CartKind::Flash;
    cart.chip = kBenchChip;
    cart.flash.assign(kFlashSize, 0xFF);
    cart.eeprom.assign(kEepromSize, 0xFF);
    cart.sram.assign(32 * 1024, 0x00);
    attachBoard(board, cart);
    driver = boardDriver(board);
    // The same text as kBoardDescription; an open by any other description fails.
    char description[] = "USB ROMWRIGHT";
    driver.openEx(driver.state, description, platform::kOpenByDescription, &handle);
    std::uint8_t on[] = {0x50, 0x01};
    write(on, sizeof on);
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  // The return codes and done counts are not checked; each benchmark judges the run afterwards by
  // its status bytes and the cartridge's violations.
  void write(std::uint8_t* bytes, std::uint32_t count) {
    platform::Dword done = 0;
    driver.write(driver.state, handle, bytes, count, &done);
  }
  void read(std::uint8_t* bytes, std::uint32_t count) {
    platform::Dword done = 0;
    driver.read(driver.state, handle, bytes, count, &done);
  }
};

std::vector<std::uint8_t> image() {
  std::vector<std::uint8_t> bytes(kFlashSize);
  // Gives the bytes a mix of values derived from their offsets rather than a repeated one.
  for (std::uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  return bytes;
}

// 128 batches of 32 x (4-byte head, 1024 data bytes), 32 status bytes each.
void BM_FlashWrite4MB(benchmark::State& state) {
  Bench bench;
  std::vector<std::uint8_t> data = image();
  // Stores the program sequence once per benchmark, since the board keeps it across blocks and
  // iterations.
  std::uint8_t sequence[] = {0x47, 0xAA, 0x8A, 0x00, 0xAA, 0x55, 0x85, 0x00, 0x55, 0xAA, 0x8A, 0x00, 0xA0};
  bench.write(sequence, sizeof sequence);
  std::uint8_t status[kChunkBlocks];
  bool allDone = true;
  for (auto _ : state) {
    // Erasing the flash outside timing matters: a second pass would find programmed cells that do
    // not read back as written, answering kFlashBlockNotTaken.
    state.PauseTiming();
    std::fill(bench.cart.flash.begin(), bench.cart.flash.end(), std::uint8_t{0xFF});
    state.ResumeTiming();
    for (std::uint32_t k = 0; k < kChunks; ++k) {
      for (std::uint32_t j = 0; j < kChunkBlocks; ++j) {
        // Bank k's upper half, 1 KB step j. In the LoROM view that is flash offset k × 32 KB + j ×
        // 1 KB, the same as the data index. For example, k = 3, j = 5 gives 03:9400, offset
        // 0x19400.
        const std::uint32_t address = (k << 16) | 0x8000 | (j * kBlock);
        // The head is the command and three address bytes, low byte first.
        std::uint8_t head[4] = {0x46, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
                                static_cast<std::uint8_t>(address >> 16)};
        bench.write(head, sizeof head);
        // The data goes in its own write; the parser collects the command across both writes.
        bench.write(data.data() + (k * kChunkBlocks + j) * kBlock, kBlock);
      }
      // One status byte per block, read once per batch of 32. The 32 bytes are shorter than a
      // packet, so each batch waits for the latency timer.
      bench.read(status, kChunkBlocks);
      // allDone gathers the result over every batch and iteration, and it is checked once after
      // the timed loop.
      allDone = allDone && std::all_of(status, status + kChunkBlocks, [](std::uint8_t b) { return b == 0x2E; });
    }
  }
  if (!allDone || !bench.cart.violations.empty()) state.SkipWithError("the flash write did not succeed");
  state.SetLabel(benchChipName());
  // Counts, for each block, its 4-byte head, 1024 data bytes and 1 status byte.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kChunks * kChunkBlocks *
                          (4 + kBlock + 1));
}
BENCHMARK(BM_FlashWrite4MB)->Unit(benchmark::kMillisecond);

// 128 chunks of 32 x 4-byte read-block commands, then 32 KB read back.
void BM_Dump4MB(benchmark::State& state) {
  Bench bench;
  // Control 0x01 is the value under which ROM reads are legal.
  std::uint8_t control[] = {0x43, 0x01};
  bench.write(control, sizeof control);
  // 32 read-block commands queue 32 KB of replies, fetched in one read: 528 full packets and a
  // 32-byte tail that waits for the latency timer.
  std::vector<std::uint8_t> chunk(kChunkBlocks * kBlock);
  for (auto _ : state) {
    for (std::uint32_t k = 0; k < kChunks; ++k) {
      for (std::uint32_t j = 0; j < kChunkBlocks; ++j) {
        const std::uint32_t address = (k << 16) | 0x8000 | (j * kBlock);
        std::uint8_t command[4] = {0x52, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
                                   static_cast<std::uint8_t>(address >> 16)};
        bench.write(command, sizeof command);
      }
      bench.read(chunk.data(), static_cast<std::uint32_t>(chunk.size()));
      benchmark::DoNotOptimize(chunk.data());
    }
  }
  if (!bench.cart.violations.empty()) state.SkipWithError("the dump caused violations");
  state.SetLabel(benchChipName());
  // Counts, for each block, the 4-byte command and 1024 reply bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kChunks * kChunkBlocks * (4 + kBlock));
}
BENCHMARK(BM_Dump4MB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vprog

BENCHMARK_MAIN();
