// The cartridge operations on whatever the programmer sends back: a worn
// board, a cartridge with dirty contacts, a chip that never finishes its
// erase, a cable pulled mid-transfer. A fake device behind the driver seam
// answers every read with bytes from the input and runs out where the input
// says, and it checks the host's side of the protocol as it goes. Its clock
// moves only by the pauses the host takes, so polling costs no real time.
//
// Input (missing header bytes count as 0):
//   [0]     the step, an index into kSteps (modulo its length)
//   [1]     bit 0: the session's map mode is HiROM;
//           bit 1: the device's last answer ends in an I/O error status
//           instead of coming up short with status OK
//   [2..4]  how many reply bytes the device has in all (little-endian)
//   [5..6]  the write that fails, counted from 1 (little-endian; 0: none)
//   [7..9]  the step's number (little-endian), see kSteps
//   [10..]  the reply bytes, repeated as often as needed (none: zeros)
// Repeating the bytes lets a short input stand for a whole 4 MB cartridge,
// mirrors and all.
//
// A step for a new cartridge operation is one more row of kSteps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "cartlink/cartlink.h"
#include "fuzz/fuzz_check.h"
#include "romwright/cart/cart_session.h"
#include "romwright/cart/detect.h"
#include "romwright/cart/dump.h"
#include "romwright/cart/save_ram.h"
#include "romwright/cart/verify.h"
#include "romwright/flash/erase.h"
#include "romwright/flash/flash_chips.h"
#include "romwright/image/rom_image.h"
#include "romwright/settings/serial_eeprom.h"
#include "romwright/settings/settings_display.h"

namespace {

using fuzzing::expectThat;
using platform::Dword;
using platform::FtHandle;
using platform::FtStatus;

constexpr std::size_t kHeaderBytes = 10;
// The reply bytes repeated to at least this length, so that any read is
// served by a few copies instead of byte by byte.
constexpr std::size_t kPatternSpan = 64 * 1024;
// Where the steps write their files: a device, so nothing on disk changes
// and the file is written directly.
#ifdef _WIN32
constexpr const char* kNowhere = "NUL";
#else
constexpr const char* kNowhere = "/dev/null";
#endif

struct FakeDevice {
  std::vector<std::uint8_t> pattern;  // the reply bytes, repeated
  std::size_t period = 1;             // length of one repetition
  std::uint64_t replyBytes = 0;       // what the device has in all
  std::uint64_t served = 0;
  bool endIsError = false;
  std::uint32_t failingWrite = 0;  // counted from 1; 0 none
  std::uint32_t writes = 0;

  // The host's side of the protocol, as the board parses it.
  std::size_t commandLeft = 0;  // bytes of the current command still to come
  std::uint64_t owed = 0;       // reply bytes sent commands ask for, not yet read
  bool failed = false;          // a transfer failed or came up short
};

struct ManualTime {
  std::uint64_t nowMs = 0;
};

// After a failed transfer the link stays quiet, except for what switches the
// slot off: control and power commands, and the zeros of a resync.
bool onlySwitchesPower(const std::uint8_t* bytes, Dword count) {
  for (Dword i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    if (b == cartlink::CMD_CONTROL || b == cartlink::CMD_POWER) {
      ++i;  // its value byte
    } else if (b != 0) {
      return false;
    }
  }
  return true;
}

void parseCommands(FakeDevice& device, const std::uint8_t* bytes, Dword count) {
  for (Dword i = 0; i < count; ++i) {
    if (device.commandLeft > 0) {
      --device.commandLeft;
      continue;
    }
    const std::size_t length = cartlink::commandLength(bytes[i]);
    // The board passes over zeros where it expects a command byte.
    expectThat(length != 0 || bytes[i] == 0, "only command bytes where a command starts");
    if (length == 0) continue;
    device.owed += cartlink::replyLength(bytes[i]);
    device.commandLeft = length - 1;
  }
}

FtStatus fakeOpen(void* state, void*, Dword, FtHandle* handle) {
  *handle = state;
  return platform::kFtOk;
}

FtStatus fakeWrite(void* state, FtHandle, void* buffer, Dword count, Dword* written) {
  auto& device = *static_cast<FakeDevice*>(state);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  ++device.writes;
  if (device.failed) {
    expectThat(onlySwitchesPower(bytes, count), "no transfers after a failed one but power-off");
  }
  if (device.writes == device.failingWrite) {
    device.failed = true;
    *written = 0;
    return platform::kFtIoError;
  }
  parseCommands(device, bytes, count);
  *written = count;
  return platform::kFtOk;
}

FtStatus fakeRead(void* state, FtHandle, void* buffer, Dword count, Dword* received) {
  auto& device = *static_cast<FakeDevice*>(state);
  expectThat(!device.failed, "no reads after a failed transfer");
  // Asking for more than the commands make the board send waits forever on
  // a real board.
  expectThat(count <= device.owed, "a read asks only for replies the commands sent ask for");
  device.owed -= count;

  const std::uint64_t left = device.replyBytes - device.served;
  const auto give = static_cast<Dword>(std::min<std::uint64_t>(count, left));
  auto* out = static_cast<std::uint8_t*>(buffer);
  for (Dword done = 0; done < give;) {
    const std::size_t from = static_cast<std::size_t>(device.served % device.period);
    const std::size_t take = std::min<std::size_t>(give - done, device.pattern.size() - from);
    std::memcpy(out + done, device.pattern.data() + from, take);
    done += static_cast<Dword>(take);
    device.served += take;
  }
  *received = give;
  if (give == count) return platform::kFtOk;
  device.failed = true;
  return device.endIsError ? platform::kFtIoError : platform::kFtOk;
}

FtStatus fakeClose(void*, FtHandle) { return platform::kFtOk; }

std::uint64_t manualTicks(void* state) { return static_cast<ManualTime*>(state)->nowMs; }
void manualPause(void* state, std::uint32_t ms) { static_cast<ManualTime*>(state)->nowMs += ms; }

// ---- the steps ----------------------------------------------------------------

struct StepRun {
  romwright::CartSession& session;
  const FakeDevice& device;
  std::uint32_t number;  // the input's step number
};

void detectStep(StepRun& run) {
  const romwright::MapMode before = run.session.mapMode;
  const bool ok = romwright::detectMapMode(run.session);
  expectThat(ok == !run.session.link->ioFailed, "detection fails exactly when the link failed");
  const bool known = run.session.mapMode == romwright::MapMode::LoRom ||
                     run.session.mapMode == romwright::MapMode::HiRom;
  expectThat(ok ? known : run.session.mapMode == before,
             "a failed detection leaves the map mode alone");
}

bool isDumpCheckPoint(int kb) {
  return std::find(std::begin(romwright::kDumpCheckPointsKb),
                   std::end(romwright::kDumpCheckPointsKb),
                   kb) != std::end(romwright::kDumpCheckPointsKb);
}

// Number: the read-back limit in kB (modulo 8192, beyond the 4 MB the dump
// reads at most).
void dumpStep(StepRun& run) {
  const int limitKb = static_cast<int>(run.number % 8192);
  const int kb = romwright::dumpRom(run.session, kNowhere, limitKb);
  expectThat((kb < 0) == run.session.link->ioFailed, "a dump fails exactly when the link failed");
  if (kb < 0) return;
  expectThat(kb % 32 == 0 && kb <= 4096, "whole 32 KB chunks, 4 MB at most");
  if (limitKb > 0) {
    expectThat(kb == std::min((limitKb + 31) / 32 * 32, 4096), "a limit is read to its chunk");
  } else {
    expectThat(isDumpCheckPoint(kb) || kb == 4096,
               "a size found stops at a check point or at 4 MB");
  }
}

// Number: the image's size in bytes (modulo 4 MB + 1). The image holds the
// reply bytes, so a device that answers them all compares equal.
void verifyStep(StepRun& run) {
  romwright::RomImage image;
  image.size = run.number % (romwright::kMaxImageSize + 1);
  image.data.resize(image.size);
  for (std::size_t at = 0; at < image.size; at += run.device.period) {
    const std::size_t count = std::min<std::size_t>(run.device.period, image.size - at);
    std::memcpy(image.data.data() + at, run.device.pattern.data(), count);
  }
  const bool good = romwright::verifyCartridge(image, run.session);
  expectThat(!good || !run.session.link->ioFailed, "a failed link is never GOOD");
}

void saveRamReadStep(StepRun& run) {
  const bool ok = romwright::readSaveRam(run.session, kNowhere);
  expectThat(ok == !run.session.link->ioFailed, "a save read fails exactly when the link failed");
}

void identifyStep(StepRun& run) {
  const bool found = romwright::identifyFlashChip(run.session);
  const std::int32_t row = run.session.chipIndex;
  expectThat(
      !found || (row >= 0 && row < romwright::kFlashChipCount && !run.session.link->ioFailed),
      "a chip found is a row of the table, on a working link");
  expectThat(!run.session.link->ioFailed || row == -1, "a failed link finds no chip");
}

// Number: bits 0-3 pick the chip row the session holds (0 for none, else
// row + 1, modulo 10), bits 4-23 the image size in units of 4 bytes.
void eraseStep(StepRun& run) {
  run.session.chipIndex = static_cast<std::int32_t>((run.number & 0x0F) % 10) - 1;
  const std::uint32_t imageSize = (run.number >> 4) * 4;
  const platform::Clock& clock = *run.session.link->clock;
  const std::uint64_t start = clock.ticksMs(clock.state);
  const bool erased = romwright::eraseFlash(run.session, imageSize);
  expectThat(!erased || !run.session.link->ioFailed, "a failed link never erases");

  // Every wait gives up at its time limit, 15 s for a sector and 120 s for
  // the chip; a second more for the last poll.
  const bool knownChip = run.session.chipIndex >= 0;
  const romwright::ErasePlan plan =
      knownChip ? romwright::planErase(romwright::flashChipTable[run.session.chipIndex], imageSize,
                                       run.session.mapMode)
                : romwright::ErasePlan{.wholeChip = true, .sectorOffsets = {}};
  const std::uint64_t bound = plan.wholeChip ? 121'000 : 16'000 * plan.sectorOffsets.size();
  expectThat(clock.ticksMs(clock.state) - start <= bound, "an erase wait ends at its time limit");
}

void eepromReadStep(StepRun& run) {
  romwright::EepromBytes bytes{};
  const bool ok = romwright::readSettingsEeprom(run.session, bytes);
  expectThat(ok == !run.session.link->ioFailed,
             "an EEPROM read fails exactly when the link failed");
}

void settingsDisplayStep(StepRun& run) {
  const romwright::ShownSettings shown = romwright::showSettingsRecord(run.session);
  expectThat(shown.read == !run.session.link->ioFailed,
             "the record is shown exactly when the link held");
  expectThat(shown.read || !shown.found, "no record without a read");
}

// Number: how many bytes to write (modulo 256; more than 128 count as 128).
// The bytes are the start of the reply bytes.
void eepromUpdateStep(StepRun& run) {
  const unsigned count = run.number % 256;
  const bool ok = romwright::writeSettingsEeprom(run.session, run.device.pattern.data(), count);
  expectThat(!ok || !run.session.link->ioFailed, "a failed link never completes an update");
}

struct Step {
  const char* name;
  void (*run)(StepRun& run);
};

const Step kSteps[] = {
    {"map mode detection", detectStep},
    {"ROM dump", dumpStep},
    {"verify", verifyStep},
    {"save RAM read", saveRamReadStep},
    {"flash chip identification", identifyStep},
    {"flash erase", eraseStep},
    {"settings EEPROM read", eepromReadStep},
    {"settings display", settingsDisplayStep},
    {"settings EEPROM update", eepromUpdateStep},
};

std::uint32_t littleEndian(const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value |= std::uint32_t{bytes[i]} << (8 * i);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t header[kHeaderBytes] = {};
  std::memcpy(header, data, std::min(size, kHeaderBytes));
  const std::uint8_t* replies = data + std::min(size, kHeaderBytes);
  const std::size_t replyCount = size - std::min(size, kHeaderBytes);

  FakeDevice device;
  device.endIsError = (header[1] & 0x02) != 0;
  device.replyBytes = littleEndian(header + 2, 3);
  device.failingWrite = littleEndian(header + 5, 2);
  device.period = replyCount > 0 ? replyCount : 1;
  const std::size_t copies = (kPatternSpan + device.period - 1) / device.period + 1;
  device.pattern.reserve(copies * device.period);
  for (std::size_t c = 0; c < copies; ++c) {
    if (replyCount > 0) {
      device.pattern.insert(device.pattern.end(), replies, replies + replyCount);
    } else {
      device.pattern.push_back(0);
    }
  }

  ManualTime time;
  const platform::Driver driver{.name = "fuzzed device",
                                .state = &device,
                                .openEx = fakeOpen,
                                .write = fakeWrite,
                                .read = fakeRead,
                                .close = fakeClose};
  const platform::Clock clock{.state = &time, .ticksMs = manualTicks, .pauseMs = manualPause};
  cartlink::DeviceLink link = cartlink::makeDeviceLink(driver, clock);
  expectThat(cartlink::open(link, cartlink::kDeviceDescription), "the fake device opens");

  romwright::CartSession session;
  session.link = &link;
  session.mapMode = (header[1] & 0x01) != 0 ? romwright::MapMode::HiRom : romwright::MapMode::LoRom;
  StepRun run{session, device, littleEndian(header + 7, 3)};
  kSteps[header[0] % std::size(kSteps)].run(run);

  expectThat(link.ioFailed == device.failed, "the link notices every failed or short transfer");
  if (!link.ioFailed) {
    expectThat(device.owed == 0, "every reply the commands ask for is read");
    expectThat(device.commandLeft == 0, "no command is left half sent");
  }
  cartlink::close(link);
  return 0;
}
