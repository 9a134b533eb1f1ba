// The record through which every cartridge operation of the flash tool
// reaches the programmer.
#pragma once

#include <cstdint>

#include "cartlink/cartlink.h"
#include "romwright/image/map_mode.h"

namespace romwright {

struct CartSession {
  // The map mode every bus address is formed with, and the run's only copy of
  // it. The run sets it at power-up; the erase-all path, detection and a
  // displayed settings record change it.
  MapMode mapMode = MapMode::LoRom;
  // The row of the flash chip table found by the last identification, -1 when
  // none was found.
  std::int32_t chipIndex = 0;
  cartlink::DeviceLink* link = nullptr;
};

}  // namespace romwright
