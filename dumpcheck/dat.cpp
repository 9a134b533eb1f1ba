/*
 * Reads one Logiqx DAT through streamXmlFile's element callbacks, which share a DatParse through
 * their context pointer. onStart checks the root, tracks the current <game> or <machine> and turns
 * each <rom> into a DatRom, and onEnd closes the game. The parsed entries join the DatSet and its
 * SHA-1 and CRC-and-size indexes only after the whole stream succeeds, so a refused file leaves
 * the set as it was.
 */
#include "dumpcheck/dat.h"

#include <cstring>

#include "dumpcheck/xml_stream.h"

namespace dumpcheck {
namespace {

struct DatParse {
  std::vector<DatRom> roms;
  std::size_t games = 0;
  bool rootSeen = false;
  bool inGame = false;
  std::string game;
};

// Attributes come as name, value pairs ending in a null pointer. Returns null when the name is
// absent.
const char* attribute(const char** attributes, const char* name) {
  for (const char** a = attributes; *a != nullptr; a += 2)
    if (std::strcmp(a[0], name) == 0) return a[1];
  return nullptr;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly 2 * N hex digits, either case.
template <std::size_t N>
bool parseDigest(const char* text, std::array<std::uint8_t, N>& out) {
  // The length is checked first, so the loop never reads past the text; "abc" for a 20-byte SHA-1
  // (40 digits) is refused here.
  if (std::strlen(text) != 2 * N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    const int high = hexValue(text[2 * i]), low = hexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // "0A" gives high 0 and low 10, so the byte is 0x0A.
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

bool parseSize(const char* text, std::uint64_t& out) {
  // An empty size is refused, not read as 0.
  if (*text == '\0') return false;
  std::uint64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    // Far beyond any cartridge; keeps the sum from wrapping.
    if (value > (std::uint64_t{1} << 40)) return false;
    value = value * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  out = value;
  return true;
}

template <std::size_t N>
bool takeDigest(const char** attributes, const char* name, std::optional<std::array<std::uint8_t, N>>& out,
                std::string& reason) {
  const char* text = attribute(attributes, name);
  // A missing digest is no error: the optional stays empty.
  if (text == nullptr) return true;
  std::array<std::uint8_t, N> digest{};
  if (!parseDigest(text, digest)) {
    reason = std::string("rom ") + name + " '" + text + "' is not " + std::to_string(2 * N) + " hex digits";
    return false;
  }
  out = digest;
  return true;
}

// The entry is built locally and added to p.roms only when every attribute passes.
bool readRom(DatParse& p, const char** attributes, std::string& reason) {
  DatRom rom;
  rom.game = p.game;
  const char* name = attribute(attributes, "name");
  const char* size = attribute(attributes, "size");
  if (name == nullptr || size == nullptr) {
    reason = std::string("rom without a ") + (name == nullptr ? "name" : "size");
    return false;
  }
  rom.name = name;
  if (!parseSize(size, rom.size)) {
    reason = std::string("rom size '") + size + "' is not a number";
    return false;
  }
  // The CRC is parsed as four bytes, then assembled big-endian: "0A1B2C3D" becomes 0x0A1B2C3D.
  std::optional<std::array<std::uint8_t, 4>> crc;
  if (!takeDigest(attributes, "crc", crc, reason) || !takeDigest(attributes, "md5", rom.md5, reason) ||
      !takeDigest(attributes, "sha1", rom.sha1, reason) ||
      !takeDigest(attributes, "sha256", rom.sha256, reason))
    return false;
  if (crc) {
    const auto& c = *crc;
    rom.crc32 = std::uint32_t{c[0]} << 24 | std::uint32_t{c[1]} << 16 | std::uint32_t{c[2]} << 8 | c[3];
  }
  // An entry needs a CRC or a SHA-1, since the match looks it up by one or the other.
  if (!rom.crc32 && !rom.sha1) {
    reason = "rom " + rom.name + " has neither crc nor sha1";
    return false;
  }
  // Without a status attribute the entry keeps the default "good".
  if (const char* status = attribute(attributes, "status")) rom.status = status;
  p.roms.push_back(std::move(rom));
  return true;
}

bool onStart(void* context, const char* name, const char** attributes, std::string& reason) {
  auto& p = *static_cast<DatParse*>(context);
  // Only the first element is checked against <datafile>; after that only game, machine and rom
  // elements matter.
  if (!p.rootSeen) {
    p.rootSeen = true;
    if (std::strcmp(name, "datafile") != 0) {
      reason = std::string("not a Logiqx data file (its root is <") + name + ">, not <datafile>)";
      return false;
    }
    return true;
  }
  // The game's name is kept for the roms inside it, and each game is counted for DatFileInfo.
  if (std::strcmp(name, "game") == 0 || std::strcmp(name, "machine") == 0) {
    const char* game = attribute(attributes, "name");
    if (game == nullptr) {
      reason = std::string("<") + name + "> without a name";
      return false;
    }
    p.inGame = true;
    p.game = game;
    ++p.games;
    return true;
  }
  if (std::strcmp(name, "rom") == 0) {
    if (!p.inGame) {
      reason = "<rom> outside a <game>";
      return false;
    }
    return readRom(p, attributes, reason);
  }
  // The header's fields, descriptions, releases and the like are not needed.
  return true;
}

bool onEnd(void* context, const char* name, std::string&) {
  auto& p = *static_cast<DatParse*>(context);
  // Leaving a game makes a later <rom> outside any game fail.
  if (std::strcmp(name, "game") == 0 || std::strcmp(name, "machine") == 0) p.inGame = false;
  return true;
}

// The key the match recomputes from a dump's CRC-32 and size.
std::uint64_t crcSizeKey(std::uint32_t crc, std::uint64_t size) {
  return (std::uint64_t{crc} << 32) ^ size;
}

}  // namespace

platform::Status loadDatFile(const std::string& path, DatSet& set) {
  DatParse parse;
  XmlElementCallbacks callbacks;
  callbacks.context = &parse;
  callbacks.start = onStart;
  callbacks.end = onEnd;
  XmlFailure failure;
  // XmlLimits{} gives the default limits that dat_test.cpp checks: depth 16, 4096 for an
  // attribute, 1024 KB for a single piece of markup.
  if (!streamXmlFile(path, callbacks, XmlLimits{}, failure)) {
    // Line 0: the file as a whole, which could not be read or is too long to take.
    if (failure.line == 0) return platform::failure(platform::StatusCode::FileFailed, path + ": " + failure.reason);
    return platform::failure(platform::StatusCode::Invalid,
                             path + ":" + std::to_string(failure.line) + ": " + failure.reason);
  }
  // The index is taken before the push, so each entry's dat field points at this file.
  const std::size_t datIndex = set.files.size();
  set.files.push_back({path, parse.games});
  set.roms.reserve(set.roms.size() + parse.roms.size());
  for (DatRom& rom : parse.roms) {
    rom.dat = datIndex;
    const std::size_t index = set.roms.size();
    if (rom.sha1) set.bySha1.emplace(hexText(*rom.sha1), index);
    if (rom.crc32) set.byCrcSize.emplace(crcSizeKey(*rom.crc32, rom.size), index);
    set.roms.push_back(std::move(rom));
  }
  return platform::okStatus();
}

}  // namespace dumpcheck
