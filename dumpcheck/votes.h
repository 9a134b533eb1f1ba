// Re-reads that vote: where two reads of a memory differ, only the
// differing 1 KB blocks are read again, and a block settles on the content
// that holds a strict majority of its reads. Dirty cartridge contacts give
// reads that differ now and then; a majority over a few more reads gets past
// them, and a block that never finds one says the contacts need cleaning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dumpcheck {

inline constexpr std::size_t kVoteBlockSize = 1024;  // the protocol's block read

// Reads one block of the memory again. read returns false when the link
// failed; address names the block's bus address for the messages.
struct BlockSource {
  void* context = nullptr;
  bool (*read)(void* context, std::size_t block, std::uint8_t* out) = nullptr;
  std::uint32_t (*address)(void* context, std::size_t block) = nullptr;
};

struct VoteOutcome {
  int rereads = 0;                       // the most further reads a block was allowed
  std::uint64_t extraReads = 0;          // block reads beyond the first two
  std::vector<std::uint32_t> voted;      // bus addresses of blocks that settled by a vote
  std::vector<std::uint32_t> unsettled;  // bus addresses of blocks that found no majority
  bool linkFailed = false;
};

inline bool settled(const VoteOutcome& outcome) {
  return outcome.unsettled.empty() && !outcome.linkFailed;
}

// image holds the first read and is given the voted content of every
// settled block; second is the second read, as long as image (a trailing
// part block counts as a block).
VoteOutcome voteBlocks(std::vector<std::uint8_t>& image, const std::vector<std::uint8_t>& second,
                       int rereads, const BlockSource& source);

// Bus addresses as "bank:address", e.g. "00:8000 01:8400".
std::string addressList(const std::vector<std::uint32_t>& addresses);
std::string busAddressText(std::uint32_t address);

}  // namespace dumpcheck

namespace dumpcheck {

// The lines of the votes, when there were any:
//   "Voted blocks: %s\n" (the addresses that settled by a vote), and for
//   blocks without a majority "Reads never agreed at: %s\n" and
//   "The cartridge contacts need cleaning; no file was replaced.\n".
// The program reports them; empty without votes.
std::string voteOutcomeText(const VoteOutcome& outcome);

}  // namespace dumpcheck
