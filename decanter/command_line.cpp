#include "decanter/command_line.h"

namespace decanter {
namespace {

constexpr char kSwitchLead = '/';
constexpr const char* kPatchPrefix = "/M:";
constexpr std::size_t kPatchPrefixLength = 3;
constexpr std::size_t kPatchDigits = 4;
constexpr std::size_t kPatchSwitchLength = kPatchPrefixLength + kPatchDigits;
constexpr unsigned kHexRadix = 16;
constexpr unsigned kHexLetterValue = 10;
// Compared with the upper-cased copy, so any case is taken.
constexpr const char* kProgressSwitch = "/PROGRESS";

// Only a to z change, so that any other byte of a name stays as it was.
std::string upperCasedCut(const std::string& arg) {
  std::string copy = arg.substr(0, kSwitchTextLimit);
  for (char& c : copy) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return copy;
}

// "/M:" and four characters, in either case: the form of a header patch,
// whether its digits are hex or not.
bool isPatchForm(const std::string& upper) {
  return upper.size() == kPatchSwitchLength && upper.compare(0, kPatchPrefixLength, kPatchPrefix) == 0;
}

unsigned hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a') + kHexLetterValue;
  return static_cast<unsigned>(c - 'A') + kHexLetterValue;
}

// The dump check's switches; the file names after /DAT: and /REPORT: keep
// their case and are used whole. False for anything else, a malformed one
// included, which is then an invalid switch.
bool takeCheckSwitch(const std::string& arg, const std::string& upper, dumpcheck::CheckOptions& check) {
  constexpr std::size_t kDatLength = 5, kReportLength = 8, kRereadLength = 8;
  if (upper.rfind("/DAT:", 0) == 0 && arg.size() > kDatLength) {
    check.datPaths.push_back(arg.substr(kDatLength));
    return true;
  }
  if (upper == "/DATNAME") {
    check.datName = true;
    return true;
  }
  if (upper.rfind("/REPORT:", 0) == 0 && arg.size() > kReportLength) {
    check.reportPath = arg.substr(kReportLength);
    return true;
  }
  int rereads = 0;
  if (upper.rfind("/REREAD:", 0) == 0 && dumpcheck::parseRereads(upper.substr(kRereadLength), rereads)) {
    check.rereads = rereads;
    return true;
  }
  return false;
}

}  // namespace

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::uint32_t HexToInt(const std::string& digits) {
  std::uint32_t value = 0;
  for (char c : digits) value = value * kHexRadix + hexValue(c);
  return value;
}

Command ParseCommandLine(const std::vector<std::string>& args) {
  Command command;
  if (args.empty()) return command;
  command.kind = CommandKind::SwitchesOnly;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string upper = upperCasedCut(args[i]);
    if (upper.empty() || upper[0] != kSwitchLead) {
      // A patch after the ROM file name is a patch put in the wrong place,
      // not a file to create at the top of the file system; any other name
      // beginning with "/" is a path like any other.
      if (i + 1 < args.size() && isPatchForm(upperCasedCut(args[i + 1]))) {
        command.kind = CommandKind::InvalidSwitch;
        return command;
      }
      command.kind = CommandKind::Copy;
      command.romName = args[i];
      if (i + 1 < args.size()) command.sramName = args[i + 1];
      return command;
    }
    if (upper == kProgressSwitch) {
      command.progress = true;
      continue;
    }
    if (takeCheckSwitch(args[i], upper, command.check)) continue;
    if (!isPatchForm(upper)) {
      command.kind = CommandKind::InvalidSwitch;
      return command;
    }
    const std::string digits = upper.substr(kPatchPrefixLength);
    bool wellFormed = true;
    for (char c : digits) wellFormed = wellFormed && IsHexDigit(c);
    // A patch with a digit that is not hex is passed over without a word.
    if (!wellFormed) continue;
    if (!AppendPatch(command.patches, static_cast<std::uint16_t>(HexToInt(digits)))) {
      command.kind = CommandKind::TooManyPatches;
      return command;
    }
  }
  return command;
}

}  // namespace decanter
