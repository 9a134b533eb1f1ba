#include "romwright/settings/testing/virtual_flash_cart.h"

#include <algorithm>
#include <utility>

#include "cartlink/protocol.h"
#include "romwright/settings/eeprom_lines.h"

namespace romwright::testing {
namespace {

// The write that ends an erase or write instruction and selects the chip
// again to show ready or busy.
const cartlink::ByteStream kReadyWaitSelect = [] {
  cartlink::ByteStream out;
  cartlink::appendWriteByte(out, cartlink::BusAddress{eeprom_line::kDeselect} << 8, 0x00);
  cartlink::appendWriteByte(out, cartlink::BusAddress{eeprom_line::kZeroLow} << 8, 0x00);
  return out;
}();

platform::FtStatus countingOpen(void* state, void* arg, platform::Dword flags, platform::FtHandle* handle) {
  auto& rig = *static_cast<VirtualFlashCart*>(state);
  return rig.boardSide.openEx(rig.boardSide.state, arg, flags, handle);
}

platform::FtStatus countingWrite(void* state, platform::FtHandle handle, void* buffer, platform::Dword count,
                                 platform::Dword* written) {
  auto& rig = *static_cast<VirtualFlashCart*>(state);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  if (std::equal(bytes, bytes + count, kReadyWaitSelect.begin(), kReadyWaitSelect.end())) {
    // The cycle starts as chip select falls in this very write.
    if (static_cast<int>(rig.pollsPerWait.size()) == rig.stuckFromWait) rig.board.eeprom.staysBusy = true;
    rig.pollsPerWait.push_back(0);
  } else if (count == 1 && bytes[0] == cartlink::CMD_STATUS && !rig.pollsPerWait.empty()) {
    ++rig.pollsPerWait.back();
  }
  return rig.boardSide.write(rig.boardSide.state, handle, buffer, count, written);
}

platform::FtStatus countingRead(void* state, platform::FtHandle handle, void* buffer, platform::Dword count,
                                platform::Dword* received) {
  auto& rig = *static_cast<VirtualFlashCart*>(state);
  return rig.boardSide.read(rig.boardSide.state, handle, buffer, count, received);
}

platform::FtStatus countingClose(void* state, platform::FtHandle handle) {
  auto& rig = *static_cast<VirtualFlashCart*>(state);
  return rig.boardSide.close(rig.boardSide.state, handle);
}

}  // namespace

vprog::VirtualCart blankFlashCart() {
  vprog::VirtualCart cart;
  cart.kind = vprog::CartKind::Flash;
  cart.flash.assign(0x400000, 0xFF);
  cart.eeprom.assign(vprog::kEepromSize, 0xFF);
  return cart;
}

VirtualFlashCart::VirtualFlashCart(vprog::VirtualCart inserted) : cart(std::move(inserted)) {
  vprog::attachBoard(board, cart);
  boardSide = vprog::boardDriver(board);
  driver = platform::Driver{.name = "virtual programmer, counted",
                            .state = this,
                            .openEx = countingOpen,
                            .write = countingWrite,
                            .read = countingRead,
                            .close = countingClose};
  clock = vprog::boardClock(board);
  link = cartlink::makeDeviceLink(driver, clock);
  cartlink::open(link, cartlink::kDeviceDescription);
  cartlink::powerOn(link);
  session.link = &link;
}

std::string VirtualFlashCart::violations() {
  vprog::boardSettle(board);
  std::string text;
  for (const std::string& v : cart.violations) text += v + "\n";
  return text;
}

}  // namespace romwright::testing
