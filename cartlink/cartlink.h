// The programmer link: the open connection to the board and one operation per
// command of the protocol, with the slot's power sequences.
//
// A send that fails or writes fewer bytes than asked, and a receive that fails
// or returns fewer bytes than asked, set the link's sticky `ioFailed` flag.
// From then on no operation touches the device (the power writes are the
// exception, so the slot is still switched off), so missing bytes are never
// taken for data; every work step checks the flag when it returns.
//
// Once a stop has been asked for (platform/stop_signal.h) no operation
// starts either and the flag is set, so every step ends by itself; an
// operation already under way runs to its end, and the power writes still go
// out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cartlink/protocol.h"
#include "cartlink/reporter.h"
#include "platform/clock.h"
#include "platform/driver.h"

namespace cartlink {

// The board answers to this USB description.
inline constexpr const char* kDeviceDescription = "USB ROMWRIGHT";

// Settings made right after the open, where the driver has them.
// AN232B-04 ("Data Throughput, Latency and Handshaking"): a reply shorter than
// a USB packet waits in the chip for the latency timer, 16 ms by default, and
// the timer takes 1 to 255 ms; FTDI advise against 1 ms, the USB frame length.
// Most replies of the protocol are a status or a byte, so the timer is set to
// the shortest advised value.
inline constexpr std::uint8_t kLatencyTimerMs = 2;
// Every read and write gives up after this long instead of waiting for ever on
// a board that stopped answering. The longest transfer, a 32 KB reply at the
// link's 1 MB/s, takes 33 ms: 5 s is ample.
inline constexpr platform::Dword kTransferTimeoutMs = 5000;

struct DeviceLink {
  platform::FtHandle handle = nullptr;  // null until an open succeeds
  const platform::Driver* driver = nullptr;
  const platform::Clock* clock = nullptr;
  bool ioFailed = false;
  // Where the run's texts and progress go; null: nowhere.
  const Reporter* reporter = nullptr;
};

struct TransferResult {
  platform::FtStatus status;
  platform::Dword done;
};

DeviceLink makeDeviceLink(const platform::Driver& driver, const platform::Clock& clock);

// Opens the board and sets the latency timer and the transfer timeouts where
// the driver can; a setting the driver refuses leaves the chip's default,
// slower but still correct.
bool open(DeviceLink& link, const char* description);
void close(DeviceLink& link);
TransferResult send(DeviceLink& link, const std::uint8_t* bytes, std::size_t count);
TransferResult send(DeviceLink& link, const ByteStream& bytes);
TransferResult receive(DeviceLink& link, std::uint8_t* buffer, std::size_t count);

void pauseMs(DeviceLink& link, std::uint32_t ms);
std::uint64_t ticksMs(DeviceLink& link);

void setControl(DeviceLink& link, std::uint8_t value);
// The copy tool's power switch: pauses 400 ms whatever the write returned.
// Like the flash tool's power writes, it goes out even after an I/O failure
// and never sets ioFailed. True when the write went out whole: after a
// power-off that did not, the slot may still be powered.
bool setPower(DeviceLink& link, std::uint8_t value);
void readBlock(DeviceLink& link, BusAddress address, std::uint8_t* destination);
// count blocks from address upwards, each command in its own write, then one
// receive of count x 1024 bytes.
void readBlocks(DeviceLink& link, BusAddress address, std::size_t count, std::uint8_t* destination);
// One block per listed address (at most 32), in list order, one receive.
void readBlockList(DeviceLink& link, const BusAddress* addresses, std::size_t count,
                   std::uint8_t* destination);
std::uint8_t readByte(DeviceLink& link, BusAddress address);
void writeByte(DeviceLink& link, BusAddress address, std::uint8_t value);
void writeBlock(DeviceLink& link, BusAddress address, const std::uint8_t* data);
void setProgramSequence(DeviceLink& link, const WriteCycle (&cycles)[3]);
// The status byte is not read here: the flash batch collects all of them at once.
void flashBlock(DeviceLink& link, BusAddress address, const std::uint8_t* data);
std::uint8_t readStatus(DeviceLink& link);
// 1024 zero bytes in 32 writes: the board passes over zeros where it expects a
// command byte, so whatever half command it holds is completed and dropped.
// False, and no further write tried, at the first write that did not go out
// whole (failed, or timed out on a board that stopped taking bytes).
bool resync(DeviceLink& link);

// Slot power of the flash tool. A failed or empty power write skips the pause
// that would follow it; these writes never set ioFailed. Once a stop has been
// asked for, powerOn sends nothing.
void powerOn(DeviceLink& link);
// Pauses, switches control and power off in one write, pauses, closes.
// False when that write failed or went out short: the slot may still be
// powered then.
bool powerOff(DeviceLink& link);
// The power-off-only run: "Power Off\n", resync, then powerOff's write, a
// status request whose reply shows the board carried the power-off out,
// and close. False, and nothing more sent, at the first write that did not
// go out whole, and when the reply does not come: the slot may still be
// powered then. A board that stopped answering so costs one transfer
// timeout, not one per write.
bool forcePowerOff(DeviceLink& link);

}  // namespace cartlink
