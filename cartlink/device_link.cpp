#include <cstdio>
#include <vector>

#include "cartlink/cartlink.h"
#include "platform/stop_signal.h"

namespace cartlink {
namespace {

// Power-up settles the cartridge before the first bus access; the power-off
// pauses let a pending command finish and the slot's supply drain.
constexpr std::uint32_t kPowerOnSettleMs = 400;
constexpr std::uint32_t kPowerOffLeadMs = 200;
constexpr std::uint32_t kPowerOffSettleMs = 200;
constexpr std::size_t kResyncWrites = 32;
constexpr std::size_t kResyncWriteSize = 32;

// A write straight to the driver, for the power sequences, whose results only
// decide whether to pause.
TransferResult rawSend(DeviceLink& link, const std::uint8_t* bytes, std::size_t count) {
  platform::Dword written = 0;
  if (link.handle == nullptr) return {platform::kFtIoError, 0};
  platform::FtStatus status =
      link.driver->write(link.driver->state, link.handle, const_cast<std::uint8_t*>(bytes),
                         static_cast<platform::Dword>(count), &written);
  return {status, written};
}

TransferResult rawSend(DeviceLink& link, const ByteStream& bytes) {
  return rawSend(link, bytes.data(), bytes.size());
}

bool wentThrough(const TransferResult& result) {
  return result.status == platform::kFtOk && result.done != 0;
}

bool whole(const TransferResult& result, std::size_t count) {
  return result.status == platform::kFtOk && result.done == count;
}

// The USB bridge takes up to its receive buffer's worth of bytes from the
// host even from a board whose firmware has stopped, so a write that went
// out whole proves nothing on its own. A command that answers is carried
// out in order after everything before it: its reply shows the board got
// that far.
bool boardAnswers(DeviceLink& link) {
  ByteStream ask;
  appendStatus(ask);
  if (!whole(rawSend(link, ask), ask.size())) return false;
  std::uint8_t reply = 0;
  platform::Dword received = 0;
  const platform::FtStatus status = link.driver->read(link.driver->state, link.handle, &reply, 1, &received);
  return status == platform::kFtOk && received == 1;
}

enum class Acknowledge : std::uint8_t { No, Yes };

bool sendPowerOffWrite(DeviceLink& link, Acknowledge acknowledge) {
  // ROM select goes back to rest in the same write that cuts the supply.
  ByteStream off;
  appendControl(off, kControlRest);
  appendPower(off, kPowerOff);
  const TransferResult result = rawSend(link, off);
  bool done = whole(result, off.size());
  if (done && acknowledge == Acknowledge::Yes) done = boardAnswers(link);
  if (wentThrough(result)) pauseMs(link, kPowerOffSettleMs);
  close(link);
  return done;
}

// A transfer of an operation that has started: refused only on a failed or
// closed link.
TransferResult sendPart(DeviceLink& link, const std::uint8_t* bytes, std::size_t count) {
  if (link.ioFailed || link.handle == nullptr) {
    link.ioFailed = true;
    return {platform::kFtIoError, 0};
  }
  TransferResult result = rawSend(link, bytes, count);
  if (result.status != platform::kFtOk || result.done != count) link.ioFailed = true;
  return result;
}

TransferResult sendPart(DeviceLink& link, const ByteStream& bytes) {
  return sendPart(link, bytes.data(), bytes.size());
}

TransferResult receivePart(DeviceLink& link, std::uint8_t* buffer, std::size_t count) {
  if (link.ioFailed || link.handle == nullptr) {
    link.ioFailed = true;
    return {platform::kFtIoError, 0};
  }
  platform::Dword received = 0;
  platform::FtStatus status = link.driver->read(link.driver->state, link.handle, buffer,
                                                static_cast<platform::Dword>(count), &received);
  if (status != platform::kFtOk || received != count) link.ioFailed = true;
  return {status, received};
}

// The batch of block reads that fills one buffer: every command in a write
// of its own, then the replies in one receive. addressOf gives block i's
// address.
template <typename AddressOf>
void readBlockBatch(DeviceLink& link, std::size_t count, std::uint8_t* destination, AddressOf addressOf) {
  for (std::size_t i = 0; i < count; ++i) {
    ByteStream out;
    appendReadBlock(out, addressOf(i));
    sendPart(link, out);
  }
  receivePart(link, destination, count * kBlockSize);
}

// CMD_WRITE_BLOCK and CMD_FLASH_BLOCK: the head (command byte and address)
// in one write, the 1024 data bytes in a second.
void sendBlock(DeviceLink& link, std::uint8_t command, BusAddress address, const std::uint8_t* data) {
  ByteStream head;
  appendBlockHead(head, command, address);
  sendPart(link, head);
  sendPart(link, data, kBlockSize);
}

// Every operation starts here. Once a stop has been asked for, none starts:
// the link counts as failed, so that each step ends at its next check. One
// that has started runs to its end, so the board is never left inside a
// command (a block write's head without its data would swallow the
// power-off that follows as data).
void refuseOnceStopped(DeviceLink& link) {
  if (platform::stopSignal() != 0) link.ioFailed = true;
}

}  // namespace

DeviceLink makeDeviceLink(const platform::Driver& driver, const platform::Clock& clock) {
  DeviceLink link;
  link.driver = &driver;
  link.clock = &clock;
  return link;
}

bool open(DeviceLink& link, const char* description) {
  platform::FtHandle handle = nullptr;
  // The driver takes the description through a void pointer and does not write it.
  platform::FtStatus status = link.driver->openEx(
      link.driver->state, const_cast<char*>(description), platform::kOpenByDescription, &handle);
  if (status != platform::kFtOk) return false;
  link.handle = handle;
  link.ioFailed = false;
  const platform::Driver& driver = *link.driver;
  if (driver.setLatencyTimer != nullptr) driver.setLatencyTimer(driver.state, handle, kLatencyTimerMs);
  if (driver.setTimeouts != nullptr)
    driver.setTimeouts(driver.state, handle, kTransferTimeoutMs, kTransferTimeoutMs);
  return true;
}

void close(DeviceLink& link) {
  if (link.handle == nullptr) return;
  link.driver->close(link.driver->state, link.handle);
  link.handle = nullptr;
}

TransferResult send(DeviceLink& link, const std::uint8_t* bytes, std::size_t count) {
  refuseOnceStopped(link);
  return sendPart(link, bytes, count);
}

TransferResult send(DeviceLink& link, const ByteStream& bytes) {
  return send(link, bytes.data(), bytes.size());
}

TransferResult receive(DeviceLink& link, std::uint8_t* buffer, std::size_t count) {
  refuseOnceStopped(link);
  return receivePart(link, buffer, count);
}

void pauseMs(DeviceLink& link, std::uint32_t ms) { link.clock->pauseMs(link.clock->state, ms); }

std::uint64_t ticksMs(DeviceLink& link) { return link.clock->ticksMs(link.clock->state); }

void setControl(DeviceLink& link, std::uint8_t value) {
  refuseOnceStopped(link);
  ByteStream out;
  appendControl(out, value);
  sendPart(link, out);
}

bool setPower(DeviceLink& link, std::uint8_t value) {
  // A power write is never refused after a failed transfer, so the slot is
  // switched off at the end of every run that opened the board.
  ByteStream out;
  appendPower(out, value);
  const TransferResult result = rawSend(link, out);
  pauseMs(link, kPowerOnSettleMs);
  return whole(result, out.size());
}

void readBlock(DeviceLink& link, BusAddress address, std::uint8_t* destination) {
  refuseOnceStopped(link);
  ByteStream out;
  appendReadBlock(out, address);
  sendPart(link, out);
  receivePart(link, destination, kBlockSize);
}

void readBlocks(DeviceLink& link, BusAddress address, std::size_t count, std::uint8_t* destination) {
  refuseOnceStopped(link);
  readBlockBatch(link, count, destination,
                 [address](std::size_t i) { return address + static_cast<BusAddress>(i * kBlockSize); });
}

void readBlockList(DeviceLink& link, const BusAddress* addresses, std::size_t count,
                   std::uint8_t* destination) {
  refuseOnceStopped(link);
  readBlockBatch(link, count, destination, [addresses](std::size_t i) { return addresses[i]; });
}

std::uint8_t readByte(DeviceLink& link, BusAddress address) {
  refuseOnceStopped(link);
  ByteStream out;
  appendReadByte(out, address);
  sendPart(link, out);
  std::uint8_t value = 0;
  receivePart(link, &value, 1);
  return value;
}

void writeByte(DeviceLink& link, BusAddress address, std::uint8_t value) {
  refuseOnceStopped(link);
  ByteStream out;
  appendWriteByte(out, address, value);
  sendPart(link, out);
}

void writeBlock(DeviceLink& link, BusAddress address, const std::uint8_t* data) {
  refuseOnceStopped(link);
  sendBlock(link, CMD_WRITE_BLOCK, address, data);
}

void setProgramSequence(DeviceLink& link, const WriteCycle (&cycles)[3]) {
  refuseOnceStopped(link);
  ByteStream out;
  appendProgramSequence(out, cycles);
  sendPart(link, out);
}

void flashBlock(DeviceLink& link, BusAddress address, const std::uint8_t* data) {
  refuseOnceStopped(link);
  sendBlock(link, CMD_FLASH_BLOCK, address, data);
}

std::uint8_t readStatus(DeviceLink& link) {
  refuseOnceStopped(link);
  ByteStream out;
  appendStatus(out);
  sendPart(link, out);
  std::uint8_t value = 0;
  receivePart(link, &value, 1);
  return value;
}

bool resync(DeviceLink& link) {
  const std::uint8_t zeros[kResyncWriteSize] = {};
  for (std::size_t i = 0; i < kResyncWrites; ++i) {
    // A write that did not go out whole has waited out the transfer timeout
    // on a board that no longer takes bytes: the rest would each wait as
    // long, to no end.
    if (!whole(rawSend(link, zeros, sizeof zeros), sizeof zeros)) return false;
  }
  return true;
}

void powerOn(DeviceLink& link) {
  // A run asked to stop before its work began leaves the slot off.
  if (platform::stopSignal() != 0) return;
  ByteStream on;
  appendPower(on, kPowerOn);
  if (wentThrough(rawSend(link, on))) pauseMs(link, kPowerOnSettleMs);
}

bool powerOff(DeviceLink& link) {
  pauseMs(link, kPowerOffLeadMs);
  return sendPowerOffWrite(link, Acknowledge::No);
}

bool forcePowerOff(DeviceLink& link) {
  reportNow(link, "Power Off\n");
  // Given up at the first write the board does not take.
  if (!resync(link)) {
    close(link);
    return false;
  }
  pauseMs(link, kPowerOffLeadMs);
  return sendPowerOffWrite(link, Acknowledge::Yes);
}

}  // namespace cartlink
