#include "virtual_programmer/board.h"

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/stop_signal.h"
#include "virtual_programmer/timing.h"

namespace vprog {
namespace {

namespace cmd = board_command;

// D2XX status values the board answers with besides success.
constexpr platform::FtStatus kFtInvalidHandle = 1;
constexpr platform::FtStatus kFtDeviceNotOpened = 3;
constexpr platform::FtStatus kFtInvalidParameter = 6;

constexpr std::uint32_t kBusMask = 0xFFFFFF;
constexpr std::size_t kBlockCounters = 0x1000000 / kBoardBlockSize;
// The reply queue is compacted once this much of it has been read.
constexpr std::size_t kReplyCompactAt = 0x10000;

// Settings record: byte 0 bit 4 selects HiROM. An erased byte (0xFF) is no
// record at all, and the cartridge stays LoROM.
constexpr std::uint8_t kRecordHiRomBit = 0x10;
constexpr std::uint8_t kErasedByte = 0xFF;

// The settings EEPROM's lines in the address of a line write.
constexpr std::uint32_t kLineDi = 0x4000;
constexpr std::uint32_t kLineCs = 0x2000;
constexpr std::uint32_t kLineSk = 0x1000;

// The dirty contact flips this bit of one byte per block read again.
constexpr std::uint8_t kDirtyBit = 0x10;

std::size_t commandLength(std::uint8_t command) {
  switch (command) {
    case cmd::kControl:
    case cmd::kPower:
      return 2;
    case cmd::kReadBlock:
    case cmd::kReadByte:
      return 4;
    case cmd::kWriteByte:
      return 5;
    case cmd::kWriteBlock:
    case cmd::kFlashBlock:
      return 4 + kBoardBlockSize;
    case cmd::kSetProgramSequence:
      return 13;
    case cmd::kStatus:
      return 1;
    default:
      return 0;
  }
}

std::uint32_t addressAt(const std::uint8_t* bytes) {
  return bytes[0] | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16);
}

std::string busText(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X:%04X", (address >> 16) & 0xFF, address & 0xFFFF);
  return text;
}

__attribute__((format(printf, 2, 3))) void violation(Board& board, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  recordViolation(board, std::string("board: ") + text);
}

bool flashCart(const Board& board) { return board.cart->kind == CartKind::Flash; }
bool romSelect(const Board& board) { return (board.control & 0x01) != 0; }

bool eepromFitted(const VirtualCart& cart) {
  return cart.hasEeprom && !cart.faults.noEeprom && cart.eeprom.size() == kEepromSize;
}

// A flash cartridge of this kind applies its stored settings at power-up
// and when the board signals the end of the settings work (control 0x02).
void applySettings(Board& board) {
  VirtualCart& cart = *board.cart;
  if (cart.kind == CartKind::Flash) board.flashMode = flashCartMapMode(cart);
  board.view = viewOf(cart, board.flashMode);
}

void powerUp(Board& board) {
  board.slotPowered = true;
  if (flashCart(board)) {
    resetFlashChip(board.chip);
    resetEeprom(board.eeprom);
  }
  applySettings(board);
}

void powerDown(Board& board) {
  board.slotPowered = false;
  if (flashCart(board)) {
    // What finished before the supply went stays done; the rest is cut off.
    flashSettle(board.chip, board.nowUs);
    resetFlashChip(board.chip);
    resetEeprom(board.eeprom);
  }
}

// The addresses at which the host drives the settings EEPROM's lines: the
// line states it uses, in bank 00, low byte 00.
bool isEepromLineAddress(std::uint32_t address) {
  if ((address >> 16) != 0x00 || (address & 0xFF) != 0x00) return false;
  switch ((address >> 8) & 0xFF) {
    case 0x80:
    case 0x88:
    case 0xA0:
    case 0xB0:
    case 0xE0:
    case 0xF0:
      return true;
    default:
      return false;
  }
}

// Whether the access fits the control byte: ROM select belongs to the ROM
// area, and without it only the settings EEPROM's line writes may touch
// that area. Every area boundary is a multiple of 0x2000, so a block at a
// multiple of 0x400 lies in one area; an unaligned one is checked at both
// ends. Reports one violation per command at most.
void checkAccess(Board& board, const char* what, std::uint32_t address, std::size_t count,
                 bool write) {
  const std::uint32_t last = (address + static_cast<std::uint32_t>(count) - 1) & kBusMask;
  for (std::uint32_t at : {address, last}) {
    const bool romArea = inRomArea(at);
    if (romSelect(board) && !romArea) {
      violation(board, "%s at %s: ROM select (control 0x%02X) outside the ROM area", what,
                busText(address).c_str(), board.control);
      return;
    }
    if (!romSelect(board) && romArea && !(write && count == 1 && isEepromLineAddress(at))) {
      violation(board, "%s at %s: ROM area %s without ROM select (control 0x%02X)", what,
                busText(address).c_str(), write ? "write" : "read", board.control);
      return;
    }
  }
}

bool slotCheck(Board& board, const char* what, std::uint32_t address) {
  if (board.slotPowered) return true;
  violation(board, "%s at %s with the slot off", what, busText(address).c_str());
  return false;
}

void busRead(Board& board, const char* what, std::uint32_t address, std::uint8_t* out,
             std::size_t count) {
  if (!slotCheck(board, what, address)) {
    std::memset(out, kOpenBus, count);
    return;
  }
  checkAccess(board, what, address, count, false);
  VirtualCart& cart = *board.cart;
  std::size_t done = 0;
  while (done < count) {
    const BusMapping at = mapBus(board.view, address, romSelect(board), false);
    const std::size_t run = std::min<std::size_t>(at.run, count - done);
    std::uint8_t* to = out + done;
    switch (at.target) {
      case BusTarget::Flash:
        for (std::size_t i = 0; i < run; ++i) {
          to[i] = flashRead(board.chip, at.offset + static_cast<std::uint32_t>(i), board.nowUs);
        }
        break;
      case BusTarget::Rom:
        std::memcpy(to, cart.rom.data() + at.offset, run);
        break;
      case BusTarget::SaveRam:
        std::memcpy(to, cart.sram.data() + at.offset, run);
        break;
      case BusTarget::SuperFxRam:
        std::memcpy(to, cart.superFxRam.data() + at.offset, run);
        break;
      case BusTarget::None:
      case BusTarget::EepromLines:
        std::memset(to, kOpenBus, run);
        break;
    }
    done += run;
    address = (address + static_cast<std::uint32_t>(run)) & kBusMask;
  }
}

void setEepromLines(Board& board, std::uint32_t inBank) {
  eepromSetPins(board.eeprom, (inBank & kLineCs) != 0, (inBank & kLineSk) != 0,
                (inBank & kLineDi) != 0, board.nowUs);
}

// Writes with the given ROM select; no checks.
void busWriteAs(Board& board, bool select, std::uint32_t address, const std::uint8_t* data,
                std::size_t count) {
  VirtualCart& cart = *board.cart;
  std::size_t done = 0;
  while (done < count) {
    const BusMapping at = mapBus(board.view, address, select, true);
    const std::size_t run = std::min<std::size_t>(at.run, count - done);
    const std::uint8_t* from = data + done;
    switch (at.target) {
      case BusTarget::Flash:
        for (std::size_t i = 0; i < run; ++i) {
          flashWriteCycle(board.chip, at.offset + static_cast<std::uint32_t>(i), from[i],
                          board.nowUs);
        }
        break;
      case BusTarget::SaveRam:
        std::memcpy(cart.sram.data() + at.offset, from, run);
        break;
      case BusTarget::SuperFxRam:
        std::memcpy(cart.superFxRam.data() + at.offset, from, run);
        break;
      case BusTarget::EepromLines:
        for (std::size_t i = 0; i < run; ++i) setEepromLines(board, at.offset);
        break;
      case BusTarget::Rom:
      case BusTarget::None:
        break;
    }
    done += run;
    address = (address + static_cast<std::uint32_t>(run)) & kBusMask;
  }
}

void busWrite(Board& board, const char* what, std::uint32_t address, const std::uint8_t* data,
              std::size_t count) {
  if (!slotCheck(board, what, address)) return;
  checkAccess(board, what, address, count, true);
  busWriteAs(board, romSelect(board), address, data, count);
}

void dirtyContact(Board& board, std::uint32_t address, std::uint8_t* block) {
  Faults& faults = board.cart->faults;
  if (!faults.dirtyContact) return;
  const std::size_t index = (address & kBusMask) / kBoardBlockSize;
  std::uint8_t& reads = board.blockReads[index];
  if (reads < 255) ++reads;
  if (reads < 2) return;
  block[(index * 7 + 3) % kBoardBlockSize] ^= kDirtyBit;
  ++faults.fired;
}

// splitmix64: a small generator whose sequence depends on the seed alone.
std::uint64_t nextFlaky(Board& board) {
  std::uint64_t z = (board.flakyState += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A contact that makes now and then: one bit of the block read comes out
// changed, at a random place, with the fault's chance.
void flakyContact(Board& board, std::uint8_t* block) {
  Faults& faults = board.cart->faults;
  if (faults.flakyPerMillion == 0) return;
  if (nextFlaky(board) % 1000000 >= faults.flakyPerMillion) return;
  const std::uint64_t bit = nextFlaky(board) % (kBoardBlockSize * 8);
  block[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
  ++faults.fired;
}

// The firmware's flash block loop: the stored cycles, then the data byte,
// for every byte; the select line is the board's own for this command.
std::uint8_t flashBlock(Board& board, std::uint32_t address, const std::uint8_t* data) {
  const char* what = "flash block";
  if (!slotCheck(board, what, address)) return kFlashBlockSlotOff;
  if (!board.hasProgramSequence) {
    violation(board, "flash block at %s before any program sequence", busText(address).c_str());
    return kFlashBlockNoSequence;
  }
  BusMapping at = mapBus(board.view, address, true, true);
  if (!flashCart(board) || at.target != BusTarget::Flash) {
    violation(board, "flash block at %s, where no flash answers", busText(address).c_str());
    return kFlashBlockNoFlash;
  }
  Faults& faults = board.cart->faults;
  if (faults.failingBlock >= 0 &&
      at.offset / kBoardBlockSize == static_cast<std::uint32_t>(faults.failingBlock)) {
    ++faults.fired;
    return faults.failingBlockStatus;
  }

  // Cycles that reach the flash go to the chip before every byte; a cycle
  // that lands elsewhere on the cartridge is written there and is missing
  // from the chip's sequence.
  FlashCycle cycles[3];
  int cycleCount = 0;
  for (const ProgramCycle& cycle : board.programSequence) {
    const BusMapping to = mapBus(board.view, cycle.address, true, true);
    if (to.target == BusTarget::Flash) {
      cycles[cycleCount++] = {to.offset, cycle.data};
    } else {
      busWriteAs(board, true, cycle.address, &cycle.data, 1);
    }
  }

  std::size_t done = 0;
  while (done < kBoardBlockSize) {
    if (done != 0) at = mapBus(board.view, address, true, true);
    if (at.target != BusTarget::Flash) return kFlashBlockNoFlash;
    const auto run = static_cast<std::uint32_t>(std::min<std::size_t>(at.run, kBoardBlockSize - done));
    const std::uint32_t programmed =
        flashProgramBytes(board.chip, cycles, cycleCount, at.offset, data + done, run, board.nowUs);
    if (programmed != run) return kFlashBlockNotTaken;
    done += run;
    address = (address + run) & kBusMask;
  }
  return kFlashBlockDone;
}

std::uint8_t statusByte(Board& board) {
  bool dataOut = kEepromDataOutUndriven;
  if (board.slotPowered && flashCart(board)) dataOut = eepromDataOut(board.eeprom, board.nowUs);
  return dataOut ? 0x01 : 0x00;
}

std::uint8_t* appendReply(Board& board, std::size_t count) {
  const std::size_t at = board.replies.size();
  board.replies.resize(at + count);
  return board.replies.data() + at;
}

void execute(Board& board, const std::uint8_t* c) {
  switch (c[0]) {
    case cmd::kControl:
      if (c[1] > 0x02) violation(board, "control value 0x%02X has no meaning", c[1]);
      board.control = c[1];
      if (c[1] == 0x02 && board.slotPowered) applySettings(board);
      break;
    case cmd::kPower: {
      if (c[1] > 0x01) violation(board, "power value 0x%02X has no meaning", c[1]);
      const bool on = (c[1] & 0x01) != 0;
      if (on && !board.slotPowered) powerUp(board);
      if (!on && board.slotPowered) powerDown(board);
      break;
    }
    case cmd::kReadBlock: {
      const std::uint32_t address = addressAt(c + 1);
      std::uint8_t* out = appendReply(board, kBoardBlockSize);
      busRead(board, "block read", address, out, kBoardBlockSize);
      if (board.slotPowered) {
        dirtyContact(board, address, out);
        flakyContact(board, out);
      }
      break;
    }
    case cmd::kReadByte:
      busRead(board, "byte read", addressAt(c + 1), appendReply(board, 1), 1);
      break;
    case cmd::kWriteByte:
      busWrite(board, "byte write", addressAt(c + 1), c + 4, 1);
      break;
    case cmd::kWriteBlock:
      busWrite(board, "block write", addressAt(c + 1), c + 4, kBoardBlockSize);
      break;
    case cmd::kFlashBlock: {
      const std::uint8_t status = flashBlock(board, addressAt(c + 1), c + 4);
      *appendReply(board, 1) = status;
      break;
    }
    case cmd::kSetProgramSequence:
      for (std::size_t i = 0; i < board.programSequence.size(); ++i) {
        board.programSequence[i] = {addressAt(c + 1 + 4 * i), c[4 + 4 * i]};
      }
      board.hasProgramSequence = true;
      break;
    case cmd::kStatus:
      *appendReply(board, 1) = statusByte(board);
      break;
    default:
      break;
  }
}

void takeChipReports(Board& board) {
  if (!flashCart(board)) return;
  VirtualCart& cart = *board.cart;
  auto take = [&](const std::vector<std::string>& list, std::uint32_t count, std::uint32_t& taken) {
    for (; taken < count; ++taken) {
      if (taken < list.size()) {
        recordViolation(board, list[taken]);
      } else {
        recordViolation(board, "(a chip violation beyond the chip's own list)");
      }
    }
  };
  take(board.chip.violations, board.chip.violationCount, board.chipViolationsTaken);
  take(board.eeprom.violations, board.eeprom.violationCount, board.eepromViolationsTaken);
  cart.faults.fired += board.chip.faultsFired - board.chipFaultsTaken;
  board.chipFaultsTaken = board.chip.faultsFired;
  cart.faults.fired += board.eeprom.faultsFired - board.eepromFaultsTaken;
  board.eepromFaultsTaken = board.eeprom.faultsFired;
}

// ---- the driver table -----------------------------------------------------

Board& boardOf(void* state) { return *static_cast<Board*>(state); }

// Charges the host CPU time of one call into the model to the board, so that
// a benchmark can tell the simulator's share of a run from the program's.
// The process CPU clock: wall time would count the waits of a busy machine.
struct ModelCpuSpan {
  Board& board;
  std::clock_t start;
  explicit ModelCpuSpan(Board& b) : board(b), start(std::clock()) {}
  ModelCpuSpan(const ModelCpuSpan&) = delete;
  ModelCpuSpan& operator=(const ModelCpuSpan&) = delete;
  ~ModelCpuSpan() {
    const std::clock_t end = std::clock();
    if (start != static_cast<std::clock_t>(-1) && end >= start) {
      board.modelCpuTicks += static_cast<std::uint64_t>(end - start);
    }
  }
};

// The last packet of a read: whether it waited for the latency timer, and
// how many reply bytes beyond the read it carried to the host's driver.
struct LastPacket {
  bool waits = false;
  std::size_t carried = 0;
};

// AN232B-04: the bridge sends a packet once it holds kUsbPacketDataBytes,
// and a partly filled one only when the latency timer runs out. A read of
// `fresh` reply bytes that still sit in the bridge ends in a packet that the
// replies queued behind them (queuedAfter) fill, or that waits for the timer
// and then takes all of those along.
LastPacket lastPacketOf(std::size_t fresh, std::size_t queuedAfter) {
  constexpr std::size_t packet = timing::kUsbPacketDataBytes;
  if (fresh == 0) return {};
  const std::size_t room = (packet - fresh % packet) % packet;
  if (queuedAfter >= room) return {false, room};
  return {true, queuedAfter};
}

// The part of a pause from now on during which a chip works on its own (an
// erase, a program or an EEPROM cycle under way).
std::uint64_t chipBusyPartUs(const Board& board, std::uint64_t pauseUs) {
  if (!flashCart(board)) return 0;
  std::uint64_t busyUntil = board.eeprom.busyUntilUs;
  if (board.chip.op != FlashOp::None) busyUntil = std::max(busyUntil, board.chip.opEndUs);
  if (busyUntil <= board.nowUs) return 0;
  return std::min(pauseUs, busyUntil - board.nowUs);
}

bool validHandle(const Board& board, platform::FtHandle handle) {
  return board.open && handle == static_cast<const void*>(&board);
}

// The unplug fault: how many of count bytes still cross before the device
// is gone, and whether it goes during this transfer.
std::size_t bytesBeforeUnplug(const Board& board, std::size_t count, bool& cut) {
  const std::uint64_t limit = board.cart->faults.unplugAfterBytes;
  cut = false;
  if (limit == 0) return count;
  const std::uint64_t left = limit > board.bytesMoved ? limit - board.bytesMoved : 0;
  if (count > left) {
    cut = true;
    return static_cast<std::size_t>(left);
  }
  return count;
}

// The stall fault: how many of count bytes still reach the firmware, or
// leave it, before it stops answering.
std::size_t bytesBeforeStall(const Board& board, std::size_t count) {
  const std::uint64_t limit = board.cart->faults.stallAfterBytes;
  if (limit == 0) return count;
  const std::uint64_t left = limit > board.bytesMoved ? limit - board.bytesMoved : 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
}

void noteMoved(Board& board, std::size_t bytes) {
  board.bytesMoved += bytes;
  Faults& faults = board.cart->faults;
  const std::uint64_t limit = faults.unplugAfterBytes;
  if (limit != 0 && board.bytesMoved >= limit && !board.unplugged) {
    board.unplugged = true;
    ++faults.fired;
  }
  // Raised here, once the transfer that crossed the mark is done, the way a
  // Ctrl-C lands while the driver is busy: the program's handler runs before
  // the driver call returns.
  if (faults.signalAfterBytes != 0 && board.bytesMoved >= faults.signalAfterBytes &&
      !board.signalled) {
    board.signalled = true;
    ++faults.fired;
    platform::raiseStopSignal(faults.signalNumber);
  }
  if (faults.stallAfterBytes != 0 && board.bytesMoved >= faults.stallAfterBytes && !board.stalled) {
    board.stalled = true;
    ++board.cart->faults.fired;
  }
}

platform::FtStatus driverOpen(void* state, void* arg, platform::Dword flags,
                              platform::FtHandle* handle) {
  Board& board = boardOf(state);
  const ModelCpuSpan span(board);
  if (handle != nullptr) *handle = nullptr;
  if (board.unplugged || flags != platform::kOpenByDescription || arg == nullptr ||
      std::strcmp(static_cast<const char*>(arg), kBoardDescription) != 0) {
    return platform::kFtDeviceNotFound;
  }
  if (board.open) return kFtDeviceNotOpened;
  board.open = true;
  board.latencyTimerUs = timing::kUsbLatencyTimerUs;
  board.readTimeoutUs = board.writeTimeoutUs = 0;
  board.repliesCrossed = 0;
  std::fill(board.blockReads.begin(), board.blockReads.end(), std::uint8_t{0});
  board.flakyState = board.cart->faults.flakySeed;
  if (handle != nullptr) *handle = &board;
  return platform::kFtOk;
}

platform::FtStatus driverWrite(void* state, platform::FtHandle handle, void* buffer,
                               platform::Dword count, platform::Dword* written) {
  Board& board = boardOf(state);
  const ModelCpuSpan span(board);
  if (written != nullptr) *written = 0;
  if (!validHandle(board, handle)) return kFtInvalidHandle;
  if (board.unplugged) return platform::kFtIoError;
  bool cut = false;
  const std::size_t accepted = bytesBeforeUnplug(board, count, cut);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  const std::size_t taken = bytesBeforeStall(board, accepted);
  board.nowUs += usbWriteUs(taken);
  boardAccept(board, bytes, taken);
  takeChipReports(board);
  noteMoved(board, taken);
  std::size_t done = taken;
  if (taken < accepted) {
    // A stalled board: the bridge still fills its receive buffer, then the
    // write blocks until the driver's write timeout ends it short.
    const std::size_t room = kBridgeReceiveBufferBytes - board.heldInBridge.size();
    const std::size_t held = std::min(accepted - taken, room);
    board.heldInBridge.insert(board.heldInBridge.end(), bytes + taken, bytes + taken + held);
    board.nowUs += usbWriteUs(held);
    noteMoved(board, held);
    done += held;
    if (done < accepted) {
      if (board.writeTimeoutUs == 0) {
        violation(board, "write of %u bytes to a board that stopped answering: the driver would "
                  "wait for ever", static_cast<unsigned>(count));
      }
      board.nowUs += board.writeTimeoutUs;
    }
  }
  if (written != nullptr) *written = static_cast<platform::Dword>(done);
  return cut ? platform::kFtIoError : platform::kFtOk;
}

platform::FtStatus driverRead(void* state, platform::FtHandle handle, void* buffer,
                              platform::Dword count, platform::Dword* received) {
  Board& board = boardOf(state);
  const ModelCpuSpan span(board);
  if (received != nullptr) *received = 0;
  if (!validHandle(board, handle)) return kFtInvalidHandle;
  if (board.unplugged) return platform::kFtIoError;
  const std::size_t pending = boardPendingReplies(board);
  board.repliesCrossed = std::min(board.repliesCrossed, pending);
  bool cut = false;
  const std::size_t available = std::min<std::size_t>(count, pending);
  const std::size_t given = bytesBeforeStall(board, bytesBeforeUnplug(board, available, cut));
  // A board that stopped answering leaves the read short through no fault of
  // the host's (it queues no replies to what it no longer takes); the host
  // only has to have bounded its wait.
  const bool silenced = !cut && (board.stalled || given < available);
  if (silenced) {
    if (given < count && board.readTimeoutUs == 0) {
      violation(board, "read of %u bytes from a board that stopped answering: the driver would "
                "wait for ever", static_cast<unsigned>(count));
    }
  } else if (count > pending) {
    if (board.readTimeoutUs == 0) {
      violation(board, "read of %u bytes with %u reply bytes to come: the driver would wait for ever",
                static_cast<unsigned>(count), static_cast<unsigned>(pending));
    } else {
      violation(board, "read of %u bytes with %u reply bytes to come: the read times out",
                static_cast<unsigned>(count), static_cast<unsigned>(pending));
    }
  }
  boardTakeReplies(board, static_cast<std::uint8_t*>(buffer), given);
  // What an earlier packet brought along is in the driver already; only the
  // rest of the read crosses now.
  const std::size_t held = std::min(given, board.repliesCrossed);
  board.repliesCrossed -= held;
  const std::size_t fresh = given - held;
  const std::size_t queuedAfter = boardPendingReplies(board);
  // An unplug ends the read at once, as a failure.
  const bool waitsOut = cut ? count > pending : given < count;
  if (waitsOut) {
    // A reply that never completes keeps the read waiting until its
    // timeout; with none set the driver would wait for ever, and the model
    // charges the latency timer's last packet instead.
    board.repliesCrossed = std::min(board.repliesCrossed, queuedAfter);
    board.nowUs += usbWriteUs(fresh);
    if (board.readTimeoutUs != 0) {
      board.nowUs += board.readTimeoutUs;
    } else {
      board.nowUs += board.latencyTimerUs;
      board.latencyWaitUs += board.latencyTimerUs;
    }
  } else {
    const LastPacket last = lastPacketOf(fresh, queuedAfter);
    if (fresh != 0) board.repliesCrossed = last.carried;
    board.nowUs += usbWriteUs(fresh + last.carried);
    if (last.waits) {
      board.nowUs += board.latencyTimerUs;
      board.latencyWaitUs += board.latencyTimerUs;
    }
  }
  noteMoved(board, given);
  if (received != nullptr) *received = static_cast<platform::Dword>(given);
  return cut ? platform::kFtIoError : platform::kFtOk;
}

platform::FtStatus driverClose(void* state, platform::FtHandle handle) {
  Board& board = boardOf(state);
  if (!validHandle(board, handle)) return kFtInvalidHandle;
  {
    const ModelCpuSpan span(board);
    board.open = false;
    boardSettle(board);
  }
  // Timed by its owner, which reports the figures there.
  if (board.onClose != nullptr) board.onClose(board.closeContext, board);
  return board.unplugged ? platform::kFtIoError : platform::kFtOk;
}

platform::FtStatus driverSetLatencyTimer(void* state, platform::FtHandle handle,
                                         std::uint8_t ms) {
  Board& board = boardOf(state);
  if (!validHandle(board, handle)) return kFtInvalidHandle;
  if (board.unplugged) return platform::kFtIoError;
  if (ms < timing::kUsbLatencyTimerMinMs) return kFtInvalidParameter;
  board.latencyTimerUs = std::uint64_t{ms} * 1000;
  return platform::kFtOk;
}

platform::FtStatus driverSetTimeouts(void* state, platform::FtHandle handle, platform::Dword readMs,
                                     platform::Dword writeMs) {
  Board& board = boardOf(state);
  if (!validHandle(board, handle)) return kFtInvalidHandle;
  if (board.unplugged) return platform::kFtIoError;
  board.readTimeoutUs = std::uint64_t{readMs} * 1000;
  board.writeTimeoutUs = std::uint64_t{writeMs} * 1000;
  return platform::kFtOk;
}

std::uint64_t clockTicksMs(void* state) { return boardOf(state).nowUs / 1000; }

void clockPauseMs(void* state, std::uint32_t ms) {
  Board& board = boardOf(state);
  const std::uint64_t us = std::uint64_t{ms} * 1000;
  board.idlePauseUs += us - chipBusyPartUs(board, us);
  board.nowUs += us;
}

// The cartridge's chip model by its ids. A cartridge file never names a chip
// without a model (its check refuses one); a cartridge made in memory may,
// and its chip then answers with its own ids on the first model's layout
// and times.
ChipModel chipModelFor(FlashChipId id) {
  if (const ChipModel* model = findChipModel(id.manufacturer, id.device)) return *model;
  ChipModel unknown = kChipModels[0];
  unknown.name = "unknown chip";
  unknown.manufacturerId = id.manufacturer;
  unknown.deviceId = id.device;
  return unknown;
}

}  // namespace

MapMode flashCartMapMode(const VirtualCart& cart) {
  const bool hiRom = eepromFitted(cart) && cart.eeprom[0] != kErasedByte &&
                     (cart.eeprom[0] & kRecordHiRomBit) != 0;
  return hiRom ? MapMode::HiRom : MapMode::LoRom;
}

void attachBoard(Board& board, VirtualCart& cart) {
  board.cart = &cart;
  board.slotPowered = false;
  board.control = 0x00;
  board.flashMode = MapMode::LoRom;
  board.commandHave = 0;
  board.commandNeed = 0;
  board.replies.clear();
  board.replies.reserve(2 * kReplyCompactAt);
  board.replyHead = 0;
  board.repliesCrossed = 0;
  board.stalled = false;
  board.heldInBridge.clear();
  board.hasProgramSequence = false;
  board.blockReads.assign(kBlockCounters, 0);
  board.chipViolationsTaken = board.eepromViolationsTaken = 0;
  board.chipFaultsTaken = board.eepromFaultsTaken = 0;
  if (cart.kind == CartKind::Flash) {
    attachFlashChip(board.chip, chipModelFor(cart.chip), cart.flash);
    board.chip.eraseNeverCompletes = cart.faults.erase == EraseFault::Never;
    board.chip.eraseExtraUs =
        cart.faults.erase == EraseFault::Late ? std::uint64_t{cart.faults.eraseLateMs} * 1000 : 0;
    attachEeprom(board.eeprom, cart.hasEeprom ? cart.eeprom : board.unfittedEepromCells);
    board.eeprom.absent = !cart.hasEeprom || cart.faults.noEeprom;
    board.eeprom.staysBusy = cart.faults.eepromStaysBusy;
  }
  board.view = viewOf(cart, board.flashMode);
}

void boardAccept(Board& board, const std::uint8_t* bytes, std::size_t count) {
  std::size_t pos = 0;
  while (pos < count) {
    if (board.commandNeed == 0) {
      const std::uint8_t first = bytes[pos];
      // Zeros where a command byte belongs are passed over: that is how the
      // host brings the board back to a command boundary.
      if (first == 0x00) {
        ++pos;
        continue;
      }
      const std::size_t length = commandLength(first);
      if (length == 0) {
        violation(board, "unknown command byte 0x%02X", first);
        ++pos;
        continue;
      }
      if (count - pos >= length) {
        execute(board, bytes + pos);
        pos += length;
        continue;
      }
      board.commandNeed = length;
      board.commandHave = 0;
    }
    const std::size_t take = std::min(board.commandNeed - board.commandHave, count - pos);
    std::memcpy(board.command.data() + board.commandHave, bytes + pos, take);
    board.commandHave += take;
    pos += take;
    if (board.commandHave == board.commandNeed) {
      board.commandNeed = 0;
      board.commandHave = 0;
      execute(board, board.command.data());
    }
  }
}

std::size_t boardPendingReplies(const Board& board) { return board.replies.size() - board.replyHead; }

std::size_t boardTakeReplies(Board& board, std::uint8_t* out, std::size_t count) {
  const std::size_t given = std::min(count, boardPendingReplies(board));
  if (given != 0) std::memcpy(out, board.replies.data() + board.replyHead, given);
  board.replyHead += given;
  if (board.replyHead == board.replies.size()) {
    board.replies.clear();
    board.replyHead = 0;
  } else if (board.replyHead >= kReplyCompactAt) {
    board.replies.erase(board.replies.begin(),
                        board.replies.begin() + static_cast<std::ptrdiff_t>(board.replyHead));
    board.replyHead = 0;
  }
  return given;
}

void boardSettle(Board& board) {
  if (flashCart(board)) flashSettle(board.chip, board.nowUs);
  takeChipReports(board);
}

void recordViolation(Board& board, const std::string& text) {
  std::vector<std::string>& list = board.cart->violations;
  if (list.size() < kViolationsKept) {
    list.push_back(text);
    return;
  }
  // The entry after the kept ones counts every later violation.
  unsigned long long more = 1;
  if (list.size() > kViolationsKept) {
    std::sscanf(list[kViolationsKept].c_str(), kViolationsMoreFormat, &more);
    ++more;
  }
  char line[64];
  std::snprintf(line, sizeof line, kViolationsMoreFormat, more);
  list.resize(kViolationsKept + 1);
  list[kViolationsKept] = line;
}

std::uint64_t usbWriteUs(std::size_t bytes) {
  return (std::uint64_t{bytes} * 1'000'000 + timing::kUsbBytesPerSecond - 1) /
         timing::kUsbBytesPerSecond;
}

std::uint64_t usbReadUs(std::size_t bytes, std::uint64_t latencyTimerUs) {
  std::uint64_t us = usbWriteUs(bytes);
  if (bytes % timing::kUsbPacketDataBytes != 0) us += latencyTimerUs;
  return us;
}

platform::Driver boardDriver(Board& board) {
  return platform::Driver{.name = "virtual programmer",
                          .state = &board,
                          .openEx = driverOpen,
                          .write = driverWrite,
                          .read = driverRead,
                          .close = driverClose,
                          .setLatencyTimer = driverSetLatencyTimer,
                          .setTimeouts = driverSetTimeouts};
}

platform::Clock boardClock(Board& board) {
  return platform::Clock{.state = &board, .ticksMs = clockTicksMs, .pauseMs = clockPauseMs};
}

}  // namespace vprog
