#include "romwright/settings/serial_eeprom.h"

#include <algorithm>
#include <cstdio>

#include "cartlink/cartlink.h"

namespace romwright {
namespace {

constexpr std::uint8_t kErasedByte = 0xFF;

// Each bit cell is a write of its own: the chip sees DI settle before the
// clock rises, with a USB transfer in between.
bool sendInstruction(cartlink::DeviceLink& link, const EepromInstruction& instruction) {
  for (int i = 0; i < instruction.count && !link.ioFailed; ++i) {
    cartlink::ByteStream cell;
    appendBitCell(cell, instructionBit(instruction, i));
    cartlink::send(link, cell);
  }
  return !link.ioFailed;
}

bool sendDeselect(cartlink::DeviceLink& link) {
  cartlink::ByteStream out;
  appendDeselect(out);
  cartlink::send(link, out);
  return !link.ioFailed;
}

// After an ERASE or WRITE. True when the chip reported ready within the
// bound; then CS is low again. A busy chip or a failed link leaves at
// once, with nothing more sent.
bool waitReady(cartlink::DeviceLink& link) {
  cartlink::ByteStream select;
  appendReadyWaitSelect(select);
  cartlink::send(link, select);
  for (int polls = 0; polls < kEepromReadyPolls && !link.ioFailed; ++polls) {
    const std::uint8_t status = cartlink::readStatus(link);
    if (link.ioFailed) return false;
    if ((status & kDataOutBit) != 0) return sendDeselect(link);
  }
  return false;
}

bool eraseAndWait(cartlink::DeviceLink& link, std::uint8_t address) {
  return sendInstruction(link, eepromErase(address)) && waitReady(link);
}

bool writeAndWait(cartlink::DeviceLink& link, std::uint8_t address, std::uint8_t value) {
  return sendInstruction(link, eepromWrite(address, value)) && waitReady(link);
}

}  // namespace

bool readSettingsEeprom(CartSession& session, EepromBytes& out) {
  cartlink::DeviceLink& link = *session.link;
  cartlink::report(link, "Reading EEPROM...\n");
  out.fill(0);
  cartlink::setControl(link, cartlink::kControlEepromLines);
  if (link.ioFailed || !sendInstruction(link, eepromRead(0))) return false;

  for (std::uint8_t& byte : out) {
    for (int bit = 0; bit < 8; ++bit) {
      cartlink::ByteStream sample;
      appendReadSample(sample);
      cartlink::send(link, sample);
      if (link.ioFailed) return false;
    }
    std::uint8_t replies[8] = {};
    cartlink::receive(link, replies, sizeof replies);
    if (link.ioFailed) return false;
    byte = byteFromSamples(replies);
  }
  return sendDeselect(link);
}

bool writeSettingsEeprom(CartSession& session, const std::uint8_t* data, unsigned count) {
  cartlink::DeviceLink& link = *session.link;
  cartlink::report(link, "Updating EEPROM...\n");
  const unsigned bytes = std::min<unsigned>(count, kEepromSize);
  cartlink::setControl(link, cartlink::kControlEepromLines);
  if (link.ioFailed || !sendInstruction(link, eepromEwen()) || !sendDeselect(link)) return false;

  cartlink::report(link, "Erasing\n");
  // Every address below count is erased, the ones that stay 0xFF included,
  // before the first write.
  for (unsigned a = 0; a < bytes; ++a) {
    if (!eraseAndWait(link, static_cast<std::uint8_t>(a))) return false;
  }

  cartlink::report(link, "Writing\n");
  for (unsigned a = 0; a < bytes; ++a) {
    if (data[a] == kErasedByte) continue;
    if (!writeAndWait(link, static_cast<std::uint8_t>(a), data[a])) return false;
  }

  cartlink::ByteStream closing;
  appendClosing(closing);
  cartlink::send(link, closing);
  std::uint8_t discarded[kClosingStatusCount];
  cartlink::receive(link, discarded, sizeof discarded);
  if (link.ioFailed) return false;

  cartlink::report(link, "Done\n");
  return true;
}

}  // namespace romwright
