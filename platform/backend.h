// What the programs talk to for one run: a driver and a clock, with whatever
// stands behind them. Which backend that is gets chosen above the platform
// layer, where the virtual programmer is known too (drivers/backend_choice.h).
#pragma once

#include <memory>

#include "platform/clock.h"
#include "platform/driver.h"

namespace platform {

struct Backend {
  Driver driver{};
  Clock clock{};
  // Whatever the backend holds (the loaded library, the virtual board),
  // released with the backend.
  std::shared_ptr<void> owner;
  // False when what the backend keeps beyond the run could not be kept when
  // the device was closed (the virtual programmer's cartridge file, saved
  // then); the backend has said why on stderr. Null for a backend that
  // keeps nothing.
  bool (*keptAtClose)(const void* owner) = nullptr;
};

}  // namespace platform
