// The flash cartridge's settings EEPROM, a 93C46-type three-wire serial
// EEPROM in its 128 x 8 organisation, as the host reaches it: the programmer
// has no EEPROM command, so the host sets the chip's inputs (chip select CS,
// clock SK, data in DI) with byte writes whose bus address carries the line
// levels, and samples its data output DO as bit 0 of the status byte.
//
// Everything here only builds byte streams; serial_eeprom.h sends them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "cartlink/protocol.h"

namespace romwright {

// The chip holds 128 bytes at addresses 0 to 127 (93C46 datasheet, x8 organisation).
inline constexpr std::size_t kEepromSize = 128;
using EepromBytes = std::array<std::uint8_t, kEepromSize>;

// A line command is CMD_WRITE_BYTE of 0x00 to bank 0x00, address hh00: the
// cartridge decodes the EEPROM's lines from the high address byte hh.
namespace eeprom_line {
inline constexpr std::uint8_t kAlways = 0x80;   // bit 7 is set in every line command
inline constexpr std::uint8_t kDi = 0x40;       // data in
inline constexpr std::uint8_t kCs = 0x20;       // chip select, 1 = selected
inline constexpr std::uint8_t kSk = 0x10;       // serial clock; the chip takes DI as it rises
inline constexpr std::uint8_t kClosing = 0x08;  // set only in the command that ends an update

// The line states the host uses, by high address byte.
inline constexpr std::uint8_t kDeselect = kAlways;                   // 0x80
inline constexpr std::uint8_t kZeroLow = kAlways | kCs;              // 0xA0, also: select, all low
inline constexpr std::uint8_t kZeroHigh = kAlways | kCs | kSk;       // 0xB0
inline constexpr std::uint8_t kOneLow = kAlways | kCs | kDi;         // 0xE0
inline constexpr std::uint8_t kOneHigh = kAlways | kCs | kDi | kSk;  // 0xF0
inline constexpr std::uint8_t kClose = kAlways | kClosing;           // 0x88
}  // namespace eeprom_line

// Bytes on the wire: one line command, and one bit cell (two line commands,
// data set up with the clock low, then the clock raised).
inline constexpr std::size_t kLineCommandSize = 5;
inline constexpr std::size_t kBitCellSize = 2 * kLineCommandSize;

// DO is bit 0 of the status byte; the other bits belong to other signals.
inline constexpr std::uint8_t kDataOutBit = 0x01;

// The update's closing command is followed by this many status commands,
// whose replies are read and discarded.
inline constexpr std::size_t kClosingStatusCount = 8;

// One instruction of the chip, as the bits clocked in while CS is high, in
// the order sent: its lowest `count` bits of `bits`, most significant first.
struct EepromInstruction {
  std::uint32_t bits = 0;
  int count = 0;
};

// 93C46 instruction set, x8 organisation: start bit 1, two opcode bits,
// seven address bits A6..A0; WRITE adds D7..D0.
EepromInstruction eepromRead(std::uint8_t address);    // 1 10 A6..A0
EepromInstruction eepromEwen();                        // 1 00 11xxxxx, sent as 1 00 1100000
EepromInstruction eepromErase(std::uint8_t address);   // 1 11 A6..A0
EepromInstruction eepromWrite(std::uint8_t address, std::uint8_t data);  // 1 01 A6..A0 D7..D0

// Bit i of the instruction, counting from the first one sent.
bool instructionBit(const EepromInstruction& instruction, int i);

void appendLineCommand(cartlink::ByteStream& out, std::uint8_t high);
// One bit: DI set with the clock low, then the clock raised. The first cell
// of an instruction is also what raises CS.
void appendBitCell(cartlink::ByteStream& out, bool one);
// After an ERASE or WRITE: CS falls, which starts the chip's self-timed
// cycle, and rises again with all lines low, so that DO shows busy (0) or
// ready (1).
void appendReadyWaitSelect(cartlink::ByteStream& out);
void appendDeselect(cartlink::ByteStream& out);
// One clock pulse with DI low and a sample of DO: during a READ the chip
// shifts out the next data bit on the rising edge.
void appendReadSample(cartlink::ByteStream& out);
// The end of an update: the closing line command, then the status commands.
void appendClosing(cartlink::ByteStream& out);

// A data byte from the DO samples of its eight clock pulses, most
// significant bit first.
std::uint8_t byteFromSamples(const std::uint8_t (&replies)[8]);

}  // namespace romwright
