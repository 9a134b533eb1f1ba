#include "decanter/run.h"

#include <cstdio>

#include "decanter/command_line.h"
#include "decanter/reader.h"

namespace decanter {

void PrintBanner() {
  std::printf("%s\n", kTitleLine);
  for (const char* line : kAttributionLines) std::printf("%s\n", line);
  std::printf("\n");
}

int RunDecanter(const std::vector<std::string>& args,
                const std::function<platform::Backend()>& chooseBackend) {
  PrintBanner();
  const std::vector<std::string> given(args.empty() ? args.end() : args.begin() + 1, args.end());
  const Command command = ParseCommandLine(given);
  switch (command.kind) {
    case CommandKind::Usage:
      for (const char* line : kUsageLines) std::printf("%s\n", line);
      return kExitOk;
    case CommandKind::SwitchesOnly:
      return kExitOk;
    case CommandKind::InvalidSwitch:
      std::printf("%s\n", kInvalidSwitchText);
      return kExitFailed;
    case CommandKind::TooManyPatches:
      std::printf("%s\n", kTooManyPatchesText);
      return kExitFailed;
    case CommandKind::Copy:
      break;
  }
  const bool checking = !command.check.datPaths.empty() || command.check.reportPath || command.check.rereads;
  if (!checking) return FP_Reader(command.patches, command.romName, command.sramName, chooseBackend, command.progress);
  // The DATs are read before the programmer is opened, so that a bad one
  // never costs a cartridge read.
  CopyCheck check;
  check.options = command.check;
  dumpcheck::DatError error;
  if (!dumpcheck::loadDats(check.options, check.dats, error)) {
    std::printf("ReadDat: %s\n", dumpcheck::datErrorText(error).c_str());
    return kExitFailed;
  }
  return FP_Reader(command.patches, command.romName, command.sramName, chooseBackend, command.progress, &check, args);
}

}  // namespace decanter
