// DAT files of known-good dumps (the Logiqx XML format the preservation
// databases publish): a <datafile> with a <header>, then one <game> (or
// <machine>) per title holding <rom name size crc md5 sha1 sha256 status/>.
// Users download them themselves; none ships with the programs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "dumpcheck/hashes.h"
#include "platform/status.h"

namespace dumpcheck {

struct DatRom {
  std::string game;  // the game's name
  std::string name;  // the file's name, as the DAT would have it stored
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc32;
  std::optional<std::array<std::uint8_t, 16>> md5;
  std::optional<std::array<std::uint8_t, 20>> sha1;
  std::optional<std::array<std::uint8_t, 32>> sha256;
  std::string status = "good";  // baddump, nodump, good or verified
  std::size_t dat = 0;          // index into DatSet::files
};

struct DatFileInfo {
  std::string path;
  std::size_t games = 0;
};

// Every DAT given for a run, with indexes for the match.
struct DatSet {
  std::vector<DatFileInfo> files;
  std::vector<DatRom> roms;
  std::unordered_map<std::string, std::size_t> bySha1;       // hex SHA-1 to rom
  std::unordered_multimap<std::uint64_t, std::size_t> byCrcSize;  // crc << 32 ^ size
};

// Reads one DAT into the set. A failure, with the set unchanged, when the
// file as a whole is refused (FileFailed: it cannot be read or is too long),
// or (Invalid) is not well-formed XML, is no Logiqx data file, a <game> or
// <rom> lacks a needed attribute, a number or digest is malformed, or the
// file breaks the parser's limits (see xml_stream.h). The message is
// "FILE:LINE: REASON", or "FILE: REASON" for the file as a whole.
platform::Status loadDatFile(const std::string& path, DatSet& set);

}  // namespace dumpcheck
