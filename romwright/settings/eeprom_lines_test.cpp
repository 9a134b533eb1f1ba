#include "romwright/settings/eeprom_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/recording_driver.h"

namespace romwright {
namespace {

using cartlink::ByteStream;
using platform::testing::bytesOf;

std::string bitsOf(const EepromInstruction& instruction) {
  std::string text;
  for (int i = 0; i < instruction.count; ++i) text += instructionBit(instruction, i) ? '1' : '0';
  return text;
}

TEST(SettingsEepromLines, LineStatesSitInTheHighAddressByteOfAByteWriteToBankZero) {
  struct Case {
    std::uint8_t state;
    int high;
  };
  const Case cases[] = {
      {eeprom_line::kDeselect, 0x80}, {eeprom_line::kZeroLow, 0xA0}, {eeprom_line::kZeroHigh, 0xB0},
      {eeprom_line::kOneLow, 0xE0},   {eeprom_line::kOneHigh, 0xF0}, {eeprom_line::kClose, 0x88},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.high);
    ByteStream out;
    appendLineCommand(out, c.state);
    EXPECT_EQ(out, bytesOf({0x77, 0x00, c.high, 0x00, 0x00}));
  }
}

TEST(SettingsEepromLines, InstructionsAreStartBitOpcodeAddressAndData) {
  struct Case {
    const char* what;
    EepromInstruction instruction;
    const char* bits;
  };
  const Case cases[] = {
      {"READ 0", eepromRead(0), "110" "0000000"},
      {"READ 127", eepromRead(127), "110" "1111111"},
      {"EWEN", eepromEwen(), "100" "1100000"},
      {"ERASE 5", eepromErase(5), "111" "0000101"},
      {"ERASE 127", eepromErase(127), "111" "1111111"},
      {"WRITE 0x41 <- 0xA5", eepromWrite(0x41, 0xA5), "101" "1000001" "10100101"},
      {"WRITE 0 <- 0x00", eepromWrite(0, 0x00), "101" "0000000" "00000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bitsOf(c.instruction), c.bits);
  }
}

TEST(SettingsEepromLines, CellsSamplesAndClosingHaveTheirWireShape) {
  ByteStream zero, one, sample, select, closing;
  appendBitCell(zero, false);
  appendBitCell(one, true);
  appendReadSample(sample);
  appendReadyWaitSelect(select);
  appendClosing(closing);
  EXPECT_EQ(zero, bytesOf({0x77, 0, 0xA0, 0, 0, 0x77, 0, 0xB0, 0, 0}));
  EXPECT_EQ(one, bytesOf({0x77, 0, 0xE0, 0, 0, 0x77, 0, 0xF0, 0, 0}));
  EXPECT_EQ(sample, bytesOf({0x77, 0, 0xA0, 0, 0, 0x77, 0, 0xB0, 0, 0, 0x53}));
  EXPECT_EQ(select, bytesOf({0x77, 0, 0x80, 0, 0, 0x77, 0, 0xA0, 0, 0}));
  EXPECT_EQ(closing, bytesOf({0x77, 0, 0x88, 0, 0, 0x53, 0x53, 0x53, 0x53, 0x53, 0x53, 0x53, 0x53}));
}

TEST(SettingsEepromLines, OnlyBitZeroOfEachSampleCountsMostSignificantFirst) {
  const std::uint8_t clean[8] = {1, 0, 1, 0, 0, 1, 0, 1};
  const std::uint8_t noisy[8] = {0xFF, 0xFE, 0x81, 0x52, 0x00, 0x03, 0xAA, 0x55};
  EXPECT_EQ(byteFromSamples(clean), 0xA5);
  EXPECT_EQ(byteFromSamples(noisy), 0xA5);
}

}  // namespace
}  // namespace romwright
