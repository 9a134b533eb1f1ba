#include "dumpcheck/check.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows_text.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/output_file.h"
#include "platform/stop_signal.h"

namespace dumpcheck {
namespace {

// Titles and game names compared on letters and digits alone: a header
// holds "SUPER GAME 2" where the DAT says "Super Game 2 (USA)".
std::string comparable(const std::string& text) {
  std::string out;
  for (char c : text)
    if (std::isalnum(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::size_t commonPrefix(const std::string& a, const std::string& b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

// Fewer agreeing characters than this say nothing about a title.
constexpr std::size_t kLeastTitleAgreement = 6;

#ifdef _WIN32
bool isSeparator(char c) { return c == '/' || c == '\\'; }
#else
bool isSeparator(char c) { return c == '/'; }
#endif

std::string folderOf(const std::string& path) {
#ifdef _WIN32
  const std::size_t slash = path.find_last_of("/\\");
#else
  const std::size_t slash = path.rfind('/');
#endif
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool wantsHashes(const CheckOptions& options) {
  return !options.datPaths.empty() || options.reportPath.has_value();
}

bool parseRereads(const std::string& text, int& rereads) {
  if (text.empty()) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = std::min(value * 10 + (c - '0'), kMostRereads + 1);
  }
  rereads = std::min(value, kMostRereads);
  return true;
}

platform::Status loadDats(const CheckOptions& options, DatSet& set) {
  for (const std::string& path : options.datPaths) {
    platform::Status loaded = loadDatFile(path, set);
    if (!loaded.ok()) return loaded;
  }
  return platform::okStatus();
}

DatMatch matchDump(const DatSet& set, const FileHashes& hashes, const std::string& headerTitle) {
  DatMatch match;
  if (auto it = set.bySha1.find(hexText(hashes.sha1)); it != set.bySha1.end()) {
    match.rom = &set.roms[it->second];
    return match;
  }
  const auto [first, last] = set.byCrcSize.equal_range((std::uint64_t{hashes.crc32} << 32) ^ hashes.size);
  for (auto it = first; it != last; ++it) {
    const DatRom& rom = set.roms[it->second];
    // An entry with a SHA-1 is matched by it alone: a CRC-32 collision
    // with another content must not name the game.
    if (!rom.sha1 && rom.crc32 == hashes.crc32 && rom.size == hashes.size) {
      match.rom = &rom;
      return match;
    }
  }

  const std::string title = comparable(headerTitle);
  if (title.empty()) return match;
  std::size_t bestPrefix = 0;
  bool bestSameSize = false;
  for (const DatRom& rom : set.roms) {
    const std::size_t prefix = commonPrefix(title, comparable(rom.game));
    if (prefix < std::min(kLeastTitleAgreement, title.size())) continue;
    const bool sameSize = rom.size == hashes.size;
    if (prefix > bestPrefix || (prefix == bestPrefix && sameSize && !bestSameSize)) {
      match.closest = &rom;
      bestPrefix = prefix;
      bestSameSize = sameSize;
    }
  }
  return match;
}

std::string checkedFileText(const CheckedFile& file, const DatSet& set, bool datsGiven) {
  const FileHashes& h = file.hashes;
  std::string text = file.path + ": " + std::to_string(h.size) + " bytes\n";
  text += "  CRC-32   " + crcText(h.crc32) + "\n";
  text += "  MD5      " + hexText(h.md5) + "\n";
  text += "  SHA-1    " + hexText(h.sha1) + "\n";
  text += "  SHA-256  " + hexText(h.sha256) + "\n";
  if (file.role != FileRole::Rom || !datsGiven) return text;
  if (const DatRom* rom = file.match.rom) {
    text += "  DAT      " + rom->game + " [" + rom->status + "] (" + set.files[rom->dat].path + ")\n";
    return text;
  }
  text += "  DAT      not in the DAT files given\n";
  if (const DatRom* rom = file.match.closest)
    text += "  Closest  " + rom->game + " (" + std::to_string(rom->size) + " bytes)\n";
  return text;
}

platform::Status writeUnderDatName(const CheckedFile& file, const std::uint8_t* bytes, std::size_t count,
                                   std::string& writtenPath) {
  const DatRom* rom = file.match.rom;
  if (rom == nullptr) {
    return platform::failure(platform::StatusCode::Invalid, "the dump is in none of the DAT files");
  }
  // The name comes from a downloaded file: it may only name a file in the
  // dump's own folder.
  const std::string& name = rom->name;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos) {
    return platform::failure(platform::StatusCode::Invalid,
                             "the DAT's file name '" + name + "' is not a plain file name");
  }
#ifdef _WIN32
  // A colon would name a stream of another file, and a device name (NUL,
  // COM1) is refused below as a target that is not a regular file.
  if (name.find(':') != std::string::npos) {
    return platform::failure(platform::StatusCode::Invalid,
                             "the DAT's file name '" + name + "' is not a plain file name");
  }
#endif
  bool inFolder = false;
  for (char c : file.path) inFolder = inFolder || isSeparator(c);
  const std::string target = inFolder ? folderOf(file.path) + "/" + name : name;
#ifdef _WIN32
  if (GetFileAttributesW(platform::widePath(target).c_str()) != INVALID_FILE_ATTRIBUTES) {
#else
  struct stat info {};
  if (::lstat(target.c_str(), &info) == 0) {
#endif
    return platform::failure(platform::StatusCode::FileFailed, target + " already exists");
  }
  files::OutputFile out;
  if (!files::createOutputFile(out, target.c_str()) || !files::writeOutputFile(out, bytes, count) ||
      !files::closeOutputFile(out) || out.direct) {
    return platform::failure(platform::StatusCode::FileFailed, "could not write " + target);
  }
  // A stopped run makes no new file, as no output file is committed then.
  if (platform::stopSignal() != 0) {
    files::abandonOutputFile(out);
    return platform::failure(platform::StatusCode::FileFailed, target + " not written, the run was stopped");
  }
#ifdef _WIN32
  // A move without MOVEFILE_REPLACE_EXISTING puts the finished file in place
  // only where no file of that name has appeared meanwhile.
  const bool linked = MoveFileExW(platform::widePath(out.tempPath).c_str(),
                                  platform::widePath(target).c_str(), MOVEFILE_WRITE_THROUGH) != 0;
  const bool taken = !linked && (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS);
  if (linked) out.tempPath.clear();
  files::abandonOutputFile(out);
  if (!linked) {
    return platform::failure(platform::StatusCode::FileFailed,
                             taken ? target + " already exists" : "could not write " + target);
  }
#else
  // A hard link puts the finished file in place only where no file of that
  // name has appeared meanwhile; the temporary name goes with the abandon.
  const bool linked = ::linkat(out.folderFd, out.tempName.c_str(), out.folderFd, name.c_str(), 0) == 0;
  const int linkError = errno;
  files::abandonOutputFile(out);
  if (!linked) {
    return platform::failure(platform::StatusCode::FileFailed,
                             linkError == EEXIST ? target + " already exists" : "could not write " + target);
  }
  const int folder = ::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
#endif
  writtenPath = target;
  return platform::okStatus();
}

}  // namespace dumpcheck
