// The driver seam: the calls of FTDI's D2XX library that the programmer link
// needs, as a table of function pointers with the state of the backend behind
// them. Backends: the vendor library and libftdi1, both loaded at run time,
// the virtual programmer, and the recording fake of the tests.
//
// The four transfer calls keep D2XX semantics whatever the backend: a read
// returns exactly the count asked unless it times out, and a timed-out read
// or write answers kFtOk with fewer bytes done.
#pragma once

#include <cstdint>

namespace platform {

// The vendor library's ABI: handles are pointers, status and counts are
// 32-bit unsigned (FT_STATUS and DWORD; on 64-bit Windows a ULONG is 32 bits
// too), status 0 is success.
using FtHandle = void*;
using FtStatus = std::uint32_t;
using Dword = std::uint32_t;

inline constexpr FtStatus kFtOk = 0;
inline constexpr FtStatus kFtDeviceNotFound = 2;
inline constexpr FtStatus kFtDeviceNotOpened = 3;
inline constexpr FtStatus kFtIoError = 4;
inline constexpr Dword kOpenByDescription = 2;

struct Driver {
  const char* name;  // for messages on stderr: "vendor library", "virtual programmer", ...
  void* state;       // the backend's own record, handed to every call
  FtStatus (*openEx)(void* state, void* arg, Dword flags, FtHandle* handle);
  FtStatus (*write)(void* state, FtHandle handle, void* buffer, Dword count, Dword* written);
  FtStatus (*read)(void* state, FtHandle handle, void* buffer, Dword count, Dword* received);
  FtStatus (*close)(void* state, FtHandle handle);

  // Optional settings of the open device; null where the backend has no such
  // call (an older vendor library, the recording fake).
  // The FTDI chip's latency timer: how long a reply shorter than a USB packet
  // waits in the chip before it is sent anyway.
  FtStatus (*setLatencyTimer)(void* state, FtHandle handle, std::uint8_t ms) = nullptr;
  // The longest a read or write may wait for the device; 0 is for ever.
  FtStatus (*setTimeouts)(void* state, FtHandle handle, Dword readMs, Dword writeMs) = nullptr;
};

// A driver whose open always fails with kFtDeviceNotFound; used when no
// backend could be set up, so the programs report a missing device.
Driver unavailableDriver();

}  // namespace platform
