/*
 * Tests block voting, DAT matching and the --reread number. ScriptedReads plays back a fixed fill
 * byte for each further read of a block, and sourceOf wraps it as a BlockSource whose callbacks
 * get the script back through the context pointer. DAT sets are built by hand with the same SHA-1
 * and CRC-and-size keys that loadDatFile uses, so matchDump can be checked without a file.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dumpcheck/check.h"
#include "dumpcheck/votes.h"

namespace dumpcheck {
namespace {

// Reads of each block in turn from a script; the address is the block's
// number times 0x400 from 00:8000.
struct ScriptedReads {
  // at() on these lists throws once a vote asks for more reads of a block than the case scripted,
  // which fails the test.
  std::map<std::size_t, std::vector<std::uint8_t>> next;  // block -> fill byte of each further read
  std::map<std::size_t, std::size_t> taken;
  // Counts reads over all blocks. SIZE_MAX never fails; with failAfter = 1 the first read succeeds
  // and the second returns false.
  std::size_t failAfter = SIZE_MAX;
  std::size_t reads = 0;
};

BlockSource sourceOf(ScriptedReads& s) {
  BlockSource source;
  source.context = &s;
  source.read = [](void* c, std::size_t block, std::uint8_t* out) {
    auto& r = *static_cast<ScriptedReads*>(c);
    if (r.reads++ >= r.failAfter) return false;
    const std::uint8_t fill = r.next[block].at(r.taken[block]++);
    std::fill(out, out + kVoteBlockSize, fill);
    return true;
  };
  // Block 1 gives 0x8400, which addressList prints as "00:8400".
  source.address = [](void*, std::size_t block) { return static_cast<std::uint32_t>(0x8000 + block * 0x400); };
  return source;
}

// first and second fill block 1 in the two full reads, and further holds its re-reads. In "ties
// until the fifth", reads 1, 2, 3 agree on nothing, 2 then gives two of four, and the last 2 makes
// three of five, so there are three extra reads and the block becomes 2.
TEST(Votes, ABlockSettlesOnAStrictMajorityOfItsReads) {
  struct Case {
    const char* what;
    std::uint8_t first, second;
    std::vector<std::uint8_t> further;
    int rereads;
    bool settles;
    std::uint8_t result;
    std::size_t extraReads;
  } cases[] = {
      {"agree at once", 1, 1, {}, 3, true, 1, 0},
      {"third read sides with the first", 1, 2, {1}, 3, true, 1, 1},
      {"third read sides with the second", 1, 2, {2}, 3, true, 2, 1},
      {"ties until the fifth", 1, 2, {3, 2, 2}, 3, true, 2, 3},
      {"all different", 1, 2, {3, 4, 5}, 3, false, 1, 3},
      {"no re-reads allowed", 1, 2, {}, 0, false, 1, 0},
      // Two of four is no strict majority.
      {"half is not enough", 1, 2, {3, 1}, 2, false, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Blocks 0 and 2 are 9 in both reads, so only block 1 differs; the checks below show its
    // neighbours are left alone.
    std::vector<std::uint8_t> image(3 * kVoteBlockSize, 9), second = image;
    std::fill(image.begin() + kVoteBlockSize, image.begin() + 2 * kVoteBlockSize, c.first);
    std::fill(second.begin() + kVoteBlockSize, second.begin() + 2 * kVoteBlockSize, c.second);
    ScriptedReads reads;
    reads.next[1] = c.further;
    const VoteOutcome outcome = voteBlocks(image, second, c.rereads, sourceOf(reads));
    EXPECT_EQ(settled(outcome), c.settles);
    EXPECT_EQ(outcome.extraReads, c.extraReads);
    EXPECT_EQ(image[kVoteBlockSize], c.result);
    EXPECT_EQ(image[0], 9);
    EXPECT_EQ(image[2 * kVoteBlockSize], 9);
    if (c.first == c.second) {
      EXPECT_TRUE(outcome.voted.empty());
    } else {
      EXPECT_EQ(addressList(c.settles ? outcome.voted : outcome.unsettled), "00:8400");
    }
  }
}

// Both blocks differ between the reads, but the script allows one read before the link fails.
TEST(Votes, ALinkFailureEndsTheVote) {
  std::vector<std::uint8_t> image(2 * kVoteBlockSize, 1), second(2 * kVoteBlockSize, 2);
  ScriptedReads reads;
  reads.next[0] = {1, 1};
  reads.failAfter = 1;
  const VoteOutcome outcome = voteBlocks(image, second, 5, sourceOf(reads));
  EXPECT_TRUE(outcome.linkFailed);
  EXPECT_FALSE(settled(outcome));
}

// sha1Fill sets all 20 bytes of the SHA-1 to one value; an empty optional gives an entry with no
// SHA-1.
DatRom rom(const char* game, std::uint64_t size, std::optional<std::uint32_t> crc, std::optional<std::uint8_t> sha1Fill) {
  DatRom r;
  r.game = game;
  r.name = std::string(game) + ".sfc";
  r.size = size;
  r.crc32 = crc;
  if (sha1Fill) {
    r.sha1 = std::array<std::uint8_t, 20>{};
    r.sha1->fill(*sha1Fill);
  }
  return r;
}

// Indexes each entry as loadDatFile does: hex SHA-1, and CRC << 32 ^ size.
DatSet setOf(std::vector<DatRom> roms) {
  DatSet set;
  set.files.push_back({"t.dat", roms.size()});
  for (DatRom& r : roms) {
    const std::size_t i = set.roms.size();
    if (r.sha1) set.bySha1.emplace(hexText(*r.sha1), i);
    if (r.crc32) set.byCrcSize.emplace((std::uint64_t{*r.crc32} << 32) ^ r.size, i);
    set.roms.push_back(r);
  }
  return set;
}

TEST(Match, BySha1OrByCrcAndSizeWhereTheDatHasNoSha1) {
  const DatSet set = setOf({rom("With Sha1 (USA)", 1024, 0x11111111, 0xAA), rom("Crc Only (Japan)", 2048, 0x22222222, {}),
                            rom("Super Fighter (USA)", 4096, 0x33333333, 0xCC),
                            rom("Super Fighter (Japan)", 8192, 0x44444444, 0xDD)});
  FileHashes h;
  h.sha1.fill(0xAA);
  h.size = 1024;
  EXPECT_EQ(matchDump(set, h, "").rom->game, "With Sha1 (USA)");

  FileHashes crcOnly;
  crcOnly.crc32 = 0x22222222;
  crcOnly.size = 2048;
  EXPECT_EQ(matchDump(set, crcOnly, "").rom->game, "Crc Only (Japan)");
  // Same CRC, other size: the key differs, so nothing is found.
  crcOnly.size = 4096;  // the same CRC with another size is another file
  EXPECT_EQ(matchDump(set, crcOnly, "").rom, nullptr);

  // A CRC that collides with an entry that has a SHA-1 is not that entry.
  FileHashes collision;
  collision.crc32 = 0x11111111;
  collision.size = 1024;
  collision.sha1.fill(0x01);
  // CRC and size hit the first entry, but that entry has a SHA-1 and the dump's differs, so it is
  // not named.
  EXPECT_EQ(matchDump(set, collision, "").rom, nullptr);

  // The closest by title, and among equal titles the one of the dump's size.
  FileHashes unknown;
  unknown.size = 8192;
  // "SUPERFIGHTER" agrees with both Super Fighter games for 12 characters; the tie goes to the
  // 8192-byte entry, the dump's size.
  const DatMatch m = matchDump(set, unknown, "SUPER FIGHTER");
  EXPECT_EQ(m.rom, nullptr);
  ASSERT_NE(m.closest, nullptr);
  EXPECT_EQ(m.closest->game, "Super Fighter (Japan)");
  // "ZELDA" shares no leading character with any game. An empty title returns before any title
  // search.
  EXPECT_EQ(matchDump(set, unknown, "ZELDA").closest, nullptr);
  EXPECT_EQ(matchDump(set, unknown, "").closest, nullptr);
}

TEST(Options, RereadsAreANumberUpToFifteen) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  } cases[] = {{"0", true, 0}, {"3", true, 3}, {"15", true, 15}, {"99999999999", true, 15},
               {"", false, 0}, {"-1", false, 0}, {"3x", false, 0}, {" 3", false, 0}};
  for (const Case& c : cases) {
    int value = -1;
    EXPECT_EQ(parseRereads(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace dumpcheck
