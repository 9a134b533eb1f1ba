/*
 * Settles the 1 KB blocks where two reads of a memory differ by reading them again and keeping the
 * content that a strict majority of reads gave. voteBlocks walks both reads block by block and
 * collects each distinct content of a differing block as a Candidate with its read count. A winner
 * is copied into image, and the block's address from the BlockSource goes into voted, or into
 * unsettled when no content wins. The address helpers turn those lists into the text that
 * voteOutcomeText returns.
 */
#include "dumpcheck/votes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace dumpcheck {
namespace {

struct Candidate {
  std::vector<std::uint8_t> content;
  int reads = 0;
};

// Contents are compared over the block's length only. The first equal candidate gains a read;
// otherwise a new candidate starts with one read.
void countRead(std::vector<Candidate>& candidates, const std::uint8_t* bytes, std::size_t length) {
  for (Candidate& c : candidates) {
    if (std::memcmp(c.content.data(), bytes, length) == 0) {
      ++c.reads;
      return;
    }
  }
  candidates.push_back({std::vector<std::uint8_t>(bytes, bytes + length), 1});
}

// The content read more than half the times, or null.
const Candidate* majority(const std::vector<Candidate>& candidates, int total) {
  for (const Candidate& c : candidates)
    if (2 * c.reads > total) return &c;
  return nullptr;
}

}  // namespace

VoteOutcome voteBlocks(std::vector<std::uint8_t>& image, const std::vector<std::uint8_t>& second,
                       int rereads, const BlockSource& source) {
  VoteOutcome outcome;
  outcome.rereads = rereads;
  const std::size_t length = std::min(image.size(), second.size());
  std::vector<std::uint8_t> block(kVoteBlockSize);
  for (std::size_t at = 0; at < length; at += kVoteBlockSize) {
    // A trailing part block is shorter. With 2560 bytes, blocks start at 0, 1024 and 2048, and the
    // last one is 512 bytes.
    const std::size_t n = std::min(kVoteBlockSize, length - at);
    if (std::memcmp(image.data() + at, second.data() + at, n) == 0) continue;
    const std::size_t index = at / kVoteBlockSize;
    std::vector<Candidate> candidates;
    countRead(candidates, image.data() + at, n);
    countRead(candidates, second.data() + at, n);
    int total = 2;
    const Candidate* winner = nullptr;
    // The loop stops as soon as a content holds a majority. After two differing reads, a third
    // read equal to either gives 2 of 3 reads; three different contents give no winner yet.
    for (int r = 0; r < rereads && winner == nullptr; ++r) {
      if (!source.read(source.context, index, block.data())) {
        outcome.linkFailed = true;
        // Returns at once, so blocks after this one are neither compared nor voted.
        return outcome;
      }
      ++outcome.extraReads;
      countRead(candidates, block.data(), n);
      winner = majority(candidates, ++total);
    }
    const std::uint32_t address = source.address(source.context, index);
    if (winner == nullptr) {
      outcome.unsettled.push_back(address);
      continue;
    }
    std::memcpy(image.data() + at, winner->content.data(), n);
    outcome.voted.push_back(address);
  }
  return outcome;
}

std::string busAddressText(std::uint32_t address) {
  char text[16];
  // For example, 0x018400 gives "01:8400".
  std::snprintf(text, sizeof text, "%02X:%04X", (address >> 16) & 0xFF, address & 0xFFFF);
  return text;
}

std::string addressList(const std::vector<std::uint32_t>& addresses) {
  std::string text;
  for (std::uint32_t a : addresses) {
    if (!text.empty()) text += ' ';
    text += busAddressText(a);
  }
  return text;
}

}  // namespace dumpcheck

namespace dumpcheck {

std::string voteOutcomeText(const VoteOutcome& outcome) {
  std::string text;
  if (!outcome.voted.empty()) text += "Voted blocks: " + addressList(outcome.voted) + "\n";
  if (!outcome.unsettled.empty()) {
    text += "Reads never agreed at: " + addressList(outcome.unsettled) + "\n";
    text += "The cartridge contacts need cleaning; no file was replaced.\n";
  }
  return text;
}

}  // namespace dumpcheck
