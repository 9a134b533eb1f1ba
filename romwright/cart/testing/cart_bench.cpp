#include "romwright/cart/testing/cart_bench.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "virtual_programmer/cart_map.h"

namespace romwright::testing {
namespace {

// Calls f with each whole command in bytes, in order; a command's bytes may
// come over several writes, so a cut-off one waits in unparsed. Zero and
// stray bytes between commands are passed over, as the board does.
template <typename F>
void eachCommand(std::vector<std::uint8_t>& unparsed, const std::uint8_t* bytes, std::size_t count,
                 F f) {
  unparsed.insert(unparsed.end(), bytes, bytes + count);
  std::size_t at = 0;
  while (at < unparsed.size()) {
    const std::size_t length = cartlink::commandLength(unparsed[at]);
    if (length == 0) {
      ++at;
      continue;
    }
    if (unparsed.size() - at < length) break;
    f(unparsed.data() + at);
    at += length;
  }
  unparsed.erase(unparsed.begin(), unparsed.begin() + static_cast<long>(at));
}

cartlink::BusAddress addressOf(const std::uint8_t* command) {
  return command[1] | (command[2] << 8) | (command[3] << 16);
}

std::vector<cartlink::BusAddress> blockCommands(const CartBench& bench, std::uint8_t kind) {
  std::vector<cartlink::BusAddress> addresses;
  std::vector<std::uint8_t> unparsed;
  const std::vector<std::uint8_t> stream = platform::testing::writtenStream(bench.rig.fake);
  eachCommand(unparsed, stream.data(), stream.size(), [&](const std::uint8_t* command) {
    if (command[0] == kind) addresses.push_back(addressOf(command));
  });
  return addresses;
}

// The cartridge cell that answers a read of address, or null where nothing does.
std::uint8_t* cellAt(CartBench& bench, cartlink::BusAddress address) {
  const vprog::BusMapping at = vprog::mapBus(bench.board.view, address,
                                             (bench.control & cartlink::kControlRomSelect) != 0, false);
  switch (at.target) {
    case vprog::BusTarget::Rom: return bench.game.rom.data() + at.offset;
    case vprog::BusTarget::SaveRam: return bench.game.sram.data() + at.offset;
    case vprog::BusTarget::SuperFxRam: return bench.game.superFxRam.data() + at.offset;
    default: return nullptr;
  }
}

// Shows the block read at address changed as onBlockRead wants it, by
// changing the cartridge until the board has answered.
void changeBlock(CartBench& bench, cartlink::BusAddress address) {
  std::uint8_t block[cartlink::kBlockSize];
  std::uint8_t* cells[cartlink::kBlockSize];
  for (std::size_t i = 0; i < cartlink::kBlockSize; ++i) {
    cells[i] = cellAt(bench, address + static_cast<cartlink::BusAddress>(i));
    block[i] = cells[i] != nullptr ? *cells[i] : vprog::kOpenBus;
  }
  bench.onBlockRead(address, block);
  for (std::size_t i = 0; i < cartlink::kBlockSize; ++i) {
    if (cells[i] == nullptr || *cells[i] == block[i]) continue;
    bench.changed.emplace_back(cells[i], *cells[i]);
    *cells[i] = block[i];
  }
}

void seeWrite(CartBench& bench, const std::uint8_t* bytes, std::size_t count) {
  // The test fills the cartridge after the bench is built: the board's
  // decoding follows its sizes as they are now.
  bench.board.view = vprog::viewOf(bench.game, bench.board.flashMode);
  eachCommand(bench.unparsed, bytes, count, [&](const std::uint8_t* command) {
    if (command[0] == cartlink::CMD_CONTROL) bench.control = command[1];
    if (command[0] == cartlink::CMD_READ_BLOCK && bench.onBlockRead)
      changeBlock(bench, addressOf(command));
  });
}

void putBack(CartBench& bench) {
  for (auto it = bench.changed.rbegin(); it != bench.changed.rend(); ++it) *it->first = it->second;
  bench.changed.clear();
}

}  // namespace

CartBench::CartBench(bool hiRom, Slot slot)
    : game(vprog::testing::gameCart(hiRom ? vprog::MapMode::HiRom : vprog::MapMode::LoRom, {})) {
  session.link = &rig.link;
  session.mapMode = hiRom ? MapMode::HiRom : MapMode::LoRom;
  if (slot == Slot::Scripted) {
    rig.openAndForget();
    return;
  }
  vprog::attachBoard(board, game);
  // The slot is on before the recording starts, as a run leaves it before
  // its reads: the tests count only what the operation under test sends.
  const std::uint8_t powerOn[] = {cartlink::CMD_POWER, cartlink::kPowerOn};
  vprog::boardAccept(board, powerOn, sizeof powerOn);
  control = board.control;
  rig.fake.device = vprog::boardDriver(board);
  rig.fake.beforeWrite = [this](platform::testing::RecordingDriver&, const std::uint8_t* bytes,
                                platform::Dword count) { seeWrite(*this, bytes, count); };
  rig.fake.onWrite = [this](platform::testing::RecordingDriver&, const std::vector<std::uint8_t>&) {
    putBack(*this);
  };
  cartlink::open(rig.link, cartlink::kDeviceDescription);
}

std::size_t CartBench::writeCount() const {
  return platform::testing::callsOf(rig.fake, platform::testing::CallKind::Write).size();
}

std::vector<cartlink::BusAddress> blockReads(const CartBench& bench) {
  return blockCommands(bench, cartlink::CMD_READ_BLOCK);
}

std::vector<cartlink::BusAddress> blockWrites(const CartBench& bench) {
  return blockCommands(bench, cartlink::CMD_WRITE_BLOCK);
}

std::vector<std::uint8_t> distinctRom(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> rom(size);
  std::uint32_t state = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    std::uint8_t b = static_cast<std::uint8_t>(state >> 16);
    if (b == 0x00 || b == 0xFF) b = 0x5A;
    rom[i] = b;
  }
  return rom;
}

CartSession poweredSession(vprog::testing::BoardLink& rig, MapMode mode) {
  rig.openAndPowerOn();
  CartSession session;
  session.mapMode = mode;
  session.link = &rig.link;
  return session;
}

#ifdef _WIN32
// Windows has neither fork nor a file size limit: the tests that need them
// are skipped there.
LimitedRun runWithFileSizeLimit(unsigned long, const std::function<bool()>&) { return {}; }
#else
LimitedRun runWithFileSizeLimit(unsigned long limitBytes, const std::function<bool()>& work) {
  // The child's stdout lives in memory, so nothing is left outside the test's folders.
  int outFd = memfd_create("limited-run-stdout", MFD_CLOEXEC);
  LimitedRun run;
  if (outFd < 0) return run;
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    dup2(outFd, 1);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limitBytes;
    limit.rlim_max = limitBytes;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    bool ok = work();
    std::fflush(stdout);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
    run.exitCode = WEXITSTATUS(status);
  std::string text;
  char buffer[4096];
  lseek(outFd, 0, SEEK_SET);
  for (ssize_t n; (n = read(outFd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(outFd);
  run.out = text;
  return run;
}
#endif

}  // namespace romwright::testing
