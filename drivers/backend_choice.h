// Chooses, once per run and right before the open, which driver and clock
// the programs talk to. This sits above both the platform layer (the two
// driver libraries) and the virtual programmer, so that neither knows the
// other.
//
// The order: the virtual programmer when CARTLINK_VIRTUAL_CART names a
// cartridge file; otherwise FTDI's vendor library (libftd2xx.so; ftd2xx.dll
// on Windows, libftd2xx.dylib on macOS) if it loads; otherwise libftdi1
// (libftdi1.so.2; libftdi1.dll, libftdi1.2.dylib) if it loads. When the open then fails,
// or nothing could be set up, each backend tried says why in one line on
// stderr, "<backend>: <why>", and the programs print their own message.
// A run whose open succeeds writes nothing to stderr.
#pragma once

#include "platform/backend.h"

namespace drivers {

// Names a virtual cartridge file: the run then talks to the virtual
// programmer with that cartridge in its slot instead of a real board.
inline constexpr const char* kVirtualCartVariable = "CARTLINK_VIRTUAL_CART";

platform::Backend chooseBackend();

}  // namespace drivers
