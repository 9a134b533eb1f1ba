#include "virtual_programmer/testing/board_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/testing/recording_driver.h"

namespace vprog::testing {
namespace {

using platform::testing::callsOf;
using platform::testing::CallKind;
using platform::testing::writtenStream;

std::vector<std::uint8_t> countingRom(std::size_t size) {
  std::vector<std::uint8_t> rom(size);
  for (std::size_t i = 0; i < size; ++i) rom[i] = static_cast<std::uint8_t>(i * 7 + (i >> 10));
  return rom;
}

// The recording in front of the board sees exactly what went to it and what
// came back, and a scripted fault reaches the board as on a real link: a
// write cut short passes only its first bytes, a read that brings nothing
// leaves the board's answer waiting.
TEST(BoardLinkTraffic, RecordsTheBoardsTrafficAndPlaysFaultsInFrontOfIt) {
  BoardLink rig(gameCart(MapMode::LoRom, countingRom(0x20000)));
  rig.openAndPowerOn();
  rig.traffic.calls.clear();
  cartlink::setControl(rig.link, cartlink::kControlRomSelect);
  std::vector<std::uint8_t> block(cartlink::kBlockSize);
  cartlink::readBlock(rig.link, 0x008000, block.data());
  ASSERT_FALSE(rig.link.ioFailed);
  const std::vector<std::uint8_t> rom = countingRom(0x20000);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), rom.begin()));
  std::vector<std::uint8_t> read;
  for (const auto& call : callsOf(rig.traffic, CallKind::Read))
    read.insert(read.end(), call.bytes.begin(), call.bytes.end());
  EXPECT_EQ(read, block);
  EXPECT_FALSE(writtenStream(rig.traffic).empty());

  // The next read hands out nothing although the board answered.
  rig.traffic.faults.push_back(
      {CallKind::Read, rig.traffic.counts[static_cast<int>(CallKind::Read)], platform::kFtOk, 0});
  cartlink::readBlock(rig.link, 0x008400, block.data());
  EXPECT_TRUE(rig.link.ioFailed);
  EXPECT_EQ(boardPendingReplies(rig.board), cartlink::kBlockSize);
  EXPECT_EQ(rig.violations(), "");
}

}  // namespace
}  // namespace vprog::testing
