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
  return FP_Reader(command.patches, command.romName, command.sramName, chooseBackend, command.progress);
}

}  // namespace decanter
