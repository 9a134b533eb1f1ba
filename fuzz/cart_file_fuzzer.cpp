// Virtual cartridge files as they might be found on disk: damaged, cut off,
// hand-edited, or written by another version of the tools.
//
// The input is a whole file. It is decoded twice: as it is, and with its
// last four bytes replaced by the CRC-32 of the bytes before them. Almost no
// mutated file carries a correct checksum, so without the second decode the
// fuzzer would hardly ever get past the checksum to the sections.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "virtual_programmer/cart_file.h"

namespace {

using fuzzing::expectThat;

// A marker cartridge, to see that a refused file leaves the record alone.
vprog::VirtualCart markerCart() {
  vprog::VirtualCart cart;
  cart.kind = vprog::CartKind::Game;
  cart.rom = {0x5A};
  cart.violations = {"marker"};
  return cart;
}

bool isMarker(const vprog::VirtualCart& cart) {
  return cart.kind == vprog::CartKind::Game && cart.rom == std::vector<std::uint8_t>{0x5A} &&
         cart.flash.empty() && cart.sram.empty() && cart.violations.size() == 1 &&
         cart.violations[0] == "marker";
}

void decodeOnce(const std::vector<std::uint8_t>& bytes) {
  vprog::VirtualCart cart = markerCart();
  const platform::Status decoded = vprog::decodeCart(bytes, cart);
  if (!decoded.ok()) {
    expectThat(!decoded.message.empty(), "a refusal says why");
    expectThat(isMarker(cart), "a refused file leaves the cartridge unchanged");
    return;
  }
  expectThat(vprog::checkCart(cart).ok(), "whatever decodes passes checkCart");

  // What was read is written back in the same form: the file the tools save
  // after a run loads again and saves again byte for byte.
  const std::vector<std::uint8_t> saved = vprog::encodeCart(cart);
  vprog::VirtualCart again;
  expectThat(vprog::decodeCart(saved, again).ok(), "a saved cartridge loads again");
  expectThat(vprog::encodeCart(again) == saved, "loading and saving again changes nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  decodeOnce(bytes);
  constexpr std::size_t kCrcBytes = 4;
  if (bytes.size() >= kCrcBytes) {
    const std::size_t at = bytes.size() - kCrcBytes;
    const std::uint32_t crc = vprog::crc32(bytes.data(), at);
    for (std::size_t i = 0; i < kCrcBytes; ++i)
      bytes[at + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    decodeOnce(bytes);
  }
  return 0;
}
