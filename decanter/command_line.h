// The copy tool's command line: "/m:xxxx" header patches, then the ROM file
// name and optionally the save RAM file name. Parsing is a pure function of
// the argument list; the main block prints and runs what it decided.
#pragma once

#include <string>
#include <vector>

#include "decanter/header_records.h"
#include "dumpcheck/check.h"

namespace decanter {

inline constexpr const char* kTitleLine = "Ferrule Romwright Programmer Reader V1.02";
inline constexpr const char* kAttributionLines[] = {
    "Copies a game cartridge's ROM and save RAM to files",
    "through the USB cartridge programmer",
};
inline constexpr const char* kUsageLines[] = {
    "DECANTER [/m:xxxx] filename.sfc [filename.srm]",
    "",
    "  /m:xxxx   Patch ROM Header",
};
inline constexpr const char* kInvalidSwitchText = "Invalid switch";
inline constexpr const char* kTooManyPatchesText = "Too many patches";

// Switches are told apart on an argument's first 255 characters; file names
// are always used whole.
inline constexpr std::size_t kSwitchTextLimit = 255;

enum class CommandKind {
  Usage,           // no arguments at all
  SwitchesOnly,    // every argument a stored or skipped patch: nothing to copy
  Copy,            // a ROM file name was found
  InvalidSwitch,   // a "/" argument that is no well-formed patch, or a patch
                   // where the save RAM file name goes
  TooManyPatches,  // one well-formed patch more than the list holds
};

struct Command {
  CommandKind kind = CommandKind::Usage;
  PatchList patches;     // in command-line order
  std::string romName;   // Copy: the first argument that is no switch
  std::string sramName;  // Copy: the argument after it, or empty
  bool progress = false;  // /progress: a progress line for the ROM read
  // /dat:FILE (repeatable), /datname, /report:FILE, /reread:N: the dump
  // check. Without them a copy is as it always was.
  dumpcheck::CheckOptions check;
};

bool IsHexDigit(char c);
// Hex digits, first most significant, as an unsigned 32-bit value.
std::uint32_t HexToInt(const std::string& digits);

// args: the arguments after the program's name.
Command ParseCommandLine(const std::vector<std::string>& args);

}  // namespace decanter
