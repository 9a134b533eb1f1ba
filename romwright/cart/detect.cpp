#include "romwright/cart/detect.h"

#include <cstring>
#include <vector>

#include "cartlink/cartlink.h"
#include "romwright/cart/rom_window.h"

namespace romwright {
namespace {

// A LoROM board ignores address line 15 in bank 0x40, so the lower half of
// the bank shows the upper one again (A = B), or the board answers the same
// block everywhere (A = C). A HiROM board shows 64 KB of different ROM there:
// A holds the end of the LoROM header area's 32 KB, B the HiROM one's.
constexpr cartlink::BusAddress hiRomBlockHolding(std::uint32_t imageOffset) {
  constexpr auto kBlock = static_cast<std::uint32_t>(cartlink::kBlockSize);
  return romBusAddress(MapMode::HiRom, imageOffset / kBlock * kBlock);
}
constexpr cartlink::BusAddress kBlockA = hiRomBlockHolding(snes::layoutOf(MapMode::LoRom).headerArea);
constexpr cartlink::BusAddress kBlockB = hiRomBlockHolding(snes::layoutOf(MapMode::HiRom).headerArea);
constexpr cartlink::BusAddress kBlockC = hiRomBlockHolding(0);
static_assert(kBlockA == 0x407C00 && kBlockB == 0x40FC00 && kBlockC == 0x400000);

}  // namespace

bool detectMapMode(CartSession& session) {
  cartlink::DeviceLink& link = *session.link;
  cartlink::ByteStream out;
  cartlink::appendControl(out, cartlink::kControlRomSelect);
  cartlink::appendReadBlock(out, kBlockA);
  cartlink::appendReadBlock(out, kBlockB);
  cartlink::appendReadBlock(out, kBlockC);
  cartlink::appendControl(out, cartlink::kControlRest);
  cartlink::send(link, out);

  std::vector<std::uint8_t> a(cartlink::kBlockSize), b(cartlink::kBlockSize),
      c(cartlink::kBlockSize);
  cartlink::receive(link, a.data(), a.size());
  cartlink::receive(link, b.data(), b.size());
  cartlink::receive(link, c.data(), c.size());
  if (link.ioFailed) return false;

  bool loRom = std::memcmp(a.data(), b.data(), a.size()) == 0 ||
               std::memcmp(a.data(), c.data(), a.size()) == 0;
  session.mapMode = loRom ? MapMode::LoRom : MapMode::HiRom;
  return true;
}

}  // namespace romwright
