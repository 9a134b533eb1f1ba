#include "romwright/settings/eeprom_lines.h"

namespace romwright {
namespace {

// 93C46 datasheet, x8 organisation: the opcodes after the start bit, and
// the address bits that make the 00 opcode an EWEN.
constexpr std::uint32_t kStartBit = 1;
constexpr std::uint32_t kOpRead = 0b10;
constexpr std::uint32_t kOpWrite = 0b01;
constexpr std::uint32_t kOpErase = 0b11;
constexpr std::uint32_t kOpControl = 0b00;
constexpr std::uint32_t kEwenAddress = 0b1100000;
constexpr int kAddressBits = 7;
constexpr int kDataBits = 8;
constexpr int kHeadBits = 3 + kAddressBits;  // start bit, opcode, address

constexpr std::uint32_t head(std::uint32_t opcode, std::uint32_t address) {
  return (kStartBit << (2 + kAddressBits)) | (opcode << kAddressBits) | (address & 0x7F);
}

// The one bus address at which a line command sets the lines: bank 0x00,
// low byte 0x00.
constexpr cartlink::BusAddress lineAddress(std::uint8_t high) {
  return static_cast<cartlink::BusAddress>(high) << 8;
}

}  // namespace

EepromInstruction eepromRead(std::uint8_t address) { return {head(kOpRead, address), kHeadBits}; }

EepromInstruction eepromEwen() { return {head(kOpControl, kEwenAddress), kHeadBits}; }

EepromInstruction eepromErase(std::uint8_t address) { return {head(kOpErase, address), kHeadBits}; }

EepromInstruction eepromWrite(std::uint8_t address, std::uint8_t data) {
  return {(head(kOpWrite, address) << kDataBits) | data, kHeadBits + kDataBits};
}

bool instructionBit(const EepromInstruction& instruction, int i) {
  return ((instruction.bits >> (instruction.count - 1 - i)) & 1) != 0;
}

void appendLineCommand(cartlink::ByteStream& out, std::uint8_t high) {
  cartlink::appendWriteByte(out, lineAddress(high), 0x00);
}

void appendBitCell(cartlink::ByteStream& out, bool one) {
  appendLineCommand(out, one ? eeprom_line::kOneLow : eeprom_line::kZeroLow);
  appendLineCommand(out, one ? eeprom_line::kOneHigh : eeprom_line::kZeroHigh);
}

void appendReadyWaitSelect(cartlink::ByteStream& out) {
  appendLineCommand(out, eeprom_line::kDeselect);
  appendLineCommand(out, eeprom_line::kZeroLow);
}

void appendDeselect(cartlink::ByteStream& out) { appendLineCommand(out, eeprom_line::kDeselect); }

void appendReadSample(cartlink::ByteStream& out) {
  appendBitCell(out, false);
  cartlink::appendStatus(out);
}

void appendClosing(cartlink::ByteStream& out) {
  appendLineCommand(out, eeprom_line::kClose);
  for (std::size_t i = 0; i < kClosingStatusCount; ++i) cartlink::appendStatus(out);
}

std::uint8_t byteFromSamples(const std::uint8_t (&replies)[8]) {
  std::uint8_t value = 0;
  for (int i = 0; i < 8; ++i) {
    if ((replies[i] & kDataOutBit) != 0) value = static_cast<std::uint8_t>(value | (0x80 >> i));
  }
  return value;
}

}  // namespace romwright
