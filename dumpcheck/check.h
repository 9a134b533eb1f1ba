// The dump check of a run: what the new options asked for, the digests of
// each file the run wrote, the DAT match, and the lines that say so after
// the program's own text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dumpcheck/cart_header.h"
#include "dumpcheck/dat.h"
#include "dumpcheck/hashes.h"
#include "dumpcheck/votes.h"
#include "platform/status.h"

namespace dumpcheck {

// The most re-reads of a block that --reread takes.
inline constexpr int kMostRereads = 15;

struct CheckOptions {
  std::vector<std::string> datPaths;  // --dat, in the order given
  bool datName = false;               // --dat-name
  std::optional<std::string> reportPath;
  std::optional<int> rereads;         // --reread N: a second read, then N more of differing blocks
};

// Digests are taken only when a DAT or a report asks for them, so a run
// without the new options does exactly what it did before.
bool wantsHashes(const CheckOptions& options);

// The --reread and /reread: number: decimal digits, at most kMostRereads
// (more is taken as the most); false for anything else.
bool parseRereads(const std::string& text, int& rereads);

// Every DAT of the options into set; the first one refused stops it.
platform::Status loadDats(const CheckOptions& options, DatSet& set);

struct DatMatch {
  const DatRom* rom = nullptr;      // the dump is this DAT entry
  const DatRom* closest = nullptr;  // otherwise the likeliest entry by title and size
};

// By SHA-1, or by CRC-32 and size for entries that carry no SHA-1.
DatMatch matchDump(const DatSet& set, const FileHashes& hashes, const std::string& headerTitle);

enum class FileRole { Rom, Save };

struct CheckedFile {
  FileRole role = FileRole::Rom;
  std::string path;
  FileHashes hashes;
  DatMatch match;
  std::string datNamePath;  // the copy under the DAT's name, once written
  // "good" or "failed" when the file was compared with a further read of
  // the cartridge, "not verified" when it was not.
  std::string verify = "not verified";
  std::optional<VoteOutcome> votes;  // --reread: what the votes did
};

// The file's digests and, for a ROM when DATs were given, its match:
//   "%s: %llu bytes\n" then "  CRC-32   %s\n", "  MD5      %s\n",
//   "  SHA-1    %s\n", "  SHA-256  %s\n", then for a ROM
//   "  DAT      %s [%s] (%s)\n" (game, status, DAT file) or
//   "  DAT      not in the DAT files given\n" and possibly
//   "  Closest  %s (%llu bytes)\n".
// The program reports them.
std::string checkedFileText(const CheckedFile& file, const DatSet& set, bool datsGiven);

// --dat-name: a copy of the dump's bytes under the DAT's file name in the
// dump's folder. Refuses a name that would leave the folder, and never
// replaces anything already there; all-or-nothing. writtenPath: the copy's
// name, once written.
platform::Status writeUnderDatName(const CheckedFile& file, const std::uint8_t* bytes, std::size_t count,
                                   std::string& writtenPath);

}  // namespace dumpcheck
