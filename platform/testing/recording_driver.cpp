/*
 * Implements the recording fake's driver entries. Each entry casts its state back to the
 * RecordingDriver, appends a RecordedCall stamped from the optional clock, and checks the scripted
 * faults against that kind's call count before doing any work. With no device behind, an open
 * hands back the RecordingDriver itself as the handle, writes report every byte taken, and reads
 * drain the replies queue. With a device, the calls pass on to its table. The manual clock moves
 * only through pauseMs, and the helpers at the end filter the recorded calls afterwards.
 */
#include "platform/testing/recording_driver.h"

#include <algorithm>

namespace platform::testing {
namespace {

// The count is read and then bumped on every call of the kind, whether or not a fault fires, so
// occurrence 0 is the first call: a Write fault with occurrence 2 hits the third write. Only the
// first matching fault in the list is used.
const ScriptedFault* faultFor(RecordingDriver& d, CallKind kind) {
  int n = d.counts[static_cast<int>(kind)]++;
  for (const auto& f : d.faults)
    if (f.kind == kind && f.occurrence == n) return &f;
  return nullptr;
}

// The returned reference points into calls and is valid only until the next push_back, which is
// why fakeWrite copies the bytes before onWrite runs.
RecordedCall& record(RecordingDriver& d, CallKind kind) {
  RecordedCall call;
  call.kind = kind;
  if (d.clock != nullptr) call.atMs = d.clock->nowMs;
  d.calls.push_back(call);
  return d.calls.back();
}

// A device behind counts as present when its write entry is set.
bool hasDevice(const RecordingDriver& d) { return d.device.write != nullptr; }

FtStatus fakeOpen(void* state, void* arg, Dword flags, FtHandle* handle) {
  auto& d = *static_cast<RecordingDriver*>(state);
  auto& call = record(d, CallKind::Open);
  call.description = static_cast<const char*>(arg);
  // Faults are checked after recording, so a failed open still shows in calls with its
  // description; the handle is left untouched.
  if (const auto* f = faultFor(d, CallKind::Open)) return f->status;
  // Without a device, the handle is the RecordingDriver's own address.
  if (hasDevice(d)) return d.device.openEx(d.device.state, arg, flags, handle);
  *handle = &d;
  return kFtOk;
}

FtStatus fakeWrite(void* state, FtHandle handle, void* buffer, Dword count, Dword* written) {
  auto& d = *static_cast<RecordingDriver*>(state);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  if (d.beforeWrite) d.beforeWrite(d, bytes, count);
  auto& call = record(d, CallKind::Write);
  call.asked = count;
  // A fault's done caps the bytes recorded and passed on, yet written reports done as it stands.
  // Asked 10 with done 4 records and forwards 4 bytes. The device's own answer is dropped, and
  // onWrite is not called.
  if (const auto* f = faultFor(d, CallKind::Write)) {
    const Dword passed = std::min(count, f->done);
    call.bytes.assign(bytes, bytes + passed);
    if (hasDevice(d) && passed > 0) {
      Dword taken = 0;
      d.device.write(d.device.state, handle, buffer, passed, &taken);
    }
    *written = f->done;
    return f->status;
  }
  call.bytes.assign(bytes, bytes + count);
  if (hasDevice(d)) {
    const FtStatus status = d.device.write(d.device.state, handle, buffer, count, written);
    // Keeps only the bytes the device says it took, so writtenStream shows what actually reached
    // it. A failing device status returns before onWrite.
    d.calls.back().bytes.resize(std::min<std::size_t>(*written, count));
    if (status != kFtOk) return status;
  } else {
    *written = count;
  }
  // Runs only for writes that no fault and no device error stopped.
  if (d.onWrite) {
    std::vector<std::uint8_t> copy = d.calls.back().bytes;  // onWrite may grow d.calls
    d.onWrite(d, copy);
  }
  return kFtOk;
}

FtStatus fakeRead(void* state, FtHandle handle, void* buffer, Dword count, Dword* received) {
  auto& d = *static_cast<RecordingDriver*>(state);
  auto& call = record(d, CallKind::Read);
  call.asked = count;
  Dword limit = count;
  FtStatus status = kFtOk;
  // A read fault limits the transfer rather than replacing it: done 2 on a 5-byte read still moves
  // 2 bytes, then returns the fault's status.
  if (const auto* f = faultFor(d, CallKind::Read)) {
    limit = std::min(count, f->done);
    status = f->status;
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  Dword n = 0;
  if (hasDevice(d)) {
    if (limit > 0) {
      const FtStatus deviceStatus = d.device.read(d.device.state, handle, buffer, limit, &n);
      // The fault's status wins over the device's.
      if (status == kFtOk) status = deviceStatus;
    }
  } else {
    // With too few replies queued the read comes back short with kFtOk: asking 4 with 1 queued
    // gives 1 byte.
    n = static_cast<Dword>(std::min<std::size_t>(limit, d.replies.size()));
    std::copy_n(d.replies.begin(), n, out);
    d.replies.erase(d.replies.begin(), d.replies.begin() + n);
  }
  // Records whatever landed in the buffer, whether from the device or from replies.
  d.calls.back().bytes.assign(out, out + n);
  *received = n;
  return status;
}

FtStatus fakeClose(void* state, FtHandle handle) {
  auto& d = *static_cast<RecordingDriver*>(state);
  record(d, CallKind::Close);
  if (const auto* f = faultFor(d, CallKind::Close)) return f->status;
  if (hasDevice(d)) return d.device.close(d.device.state, handle);
  return kFtOk;
}

// A fault stops the setting; otherwise it is passed to a device behind that has it.
const ScriptedFault* recordSetting(RecordingDriver& d, const std::string& what) {
  // Recorded with its description before the fault check, so a failed setting still appears in
  // calls.
  record(d, CallKind::Setting).description = what;
  return faultFor(d, CallKind::Setting);
}

FtStatus fakeLatencyTimer(void* state, FtHandle handle, std::uint8_t ms) {
  auto& d = *static_cast<RecordingDriver*>(state);
  if (const auto* f = recordSetting(d, "latency timer " + std::to_string(ms))) return f->status;
  // Passed on only when the device's table has the entry; otherwise the setting just reports
  // success.
  if (hasDevice(d) && d.device.setLatencyTimer != nullptr)
    return d.device.setLatencyTimer(d.device.state, handle, ms);
  return kFtOk;
}

FtStatus fakeTimeouts(void* state, FtHandle handle, Dword readMs, Dword writeMs) {
  auto& d = *static_cast<RecordingDriver*>(state);
  if (const auto* f = recordSetting(d, "timeouts " + std::to_string(readMs) + " " + std::to_string(writeMs)))
    return f->status;
  if (hasDevice(d) && d.device.setTimeouts != nullptr)
    return d.device.setTimeouts(d.device.state, handle, readMs, writeMs);
  return kFtOk;
}

// A 5 ms pause then a 3 ms pause leaves nowMs at 8 and pauses at {5, 3}.
std::uint64_t manualTicks(void* state) { return static_cast<ManualClock*>(state)->nowMs; }
void manualPause(void* state, std::uint32_t ms) {
  auto& c = *static_cast<ManualClock*>(state);
  c.pauses.push_back(ms);
  c.nowMs += ms;
}

}  // namespace

// The table holds the driver's address, so the RecordingDriver must outlive every use of it; the
// settings entries stay null.
Driver recordingDriver(RecordingDriver& driver) {
  return Driver{.name = "recording fake",
                .state = &driver,
                .openEx = fakeOpen,
                .write = fakeWrite,
                .read = fakeRead,
                .close = fakeClose};
}

Driver recordingDriverWithSettings(RecordingDriver& driver) {
  Driver table = recordingDriver(driver);
  table.setLatencyTimer = fakeLatencyTimer;
  table.setTimeouts = fakeTimeouts;
  return table;
}

// The clock table likewise keeps the ManualClock's address.
Clock manualClock(ManualClock& clock) {
  return Clock{.state = &clock, .ticksMs = manualTicks, .pauseMs = manualPause};
}

std::vector<RecordedCall> callsOf(const RecordingDriver& driver, CallKind kind) {
  std::vector<RecordedCall> out;
  for (const auto& c : driver.calls)
    if (c.kind == kind) out.push_back(c);
  return out;
}

// A write cut short by a fault contributes only the bytes it passed on.
std::vector<std::uint8_t> writtenStream(const RecordingDriver& driver) {
  std::vector<std::uint8_t> out;
  for (const auto& c : driver.calls)
    if (c.kind == CallKind::Write) out.insert(out.end(), c.bytes.begin(), c.bytes.end());
  return out;
}

// Sizes are the recorded byte counts, not the counts asked: a write cut to 4 of 10 gives 4.
std::vector<Dword> writeSizes(const RecordingDriver& driver) {
  std::vector<Dword> out;
  for (const auto& c : driver.calls)
    if (c.kind == CallKind::Write) out.push_back(static_cast<Dword>(c.bytes.size()));
  return out;
}

// Each value is reduced to its low 8 bits, so 0x152 becomes 0x52.
std::vector<std::uint8_t> bytesOf(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

}  // namespace platform::testing
