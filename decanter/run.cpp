#include "decanter/run.h"

#include "decanter/command_line.h"
#include "decanter/reader.h"

namespace decanter {

void PrintBanner(const cartlink::Reporter& out) {
  cartlink::report(out, "%s\n", kTitleLine);
  for (const char* line : kAttributionLines) cartlink::report(out, "%s\n", line);
  cartlink::report(out, "\n");
}

int RunDecanter(const std::vector<std::string>& args,
                const std::function<platform::Backend()>& chooseBackend, const cartlink::Reporter& out) {
  PrintBanner(out);
  const std::vector<std::string> given(args.empty() ? args.end() : args.begin() + 1, args.end());
  const Command command = ParseCommandLine(given);
  switch (command.kind) {
    case CommandKind::Usage:
      for (const char* line : kUsageLines) cartlink::report(out, "%s\n", line);
      return kExitOk;
    case CommandKind::SwitchesOnly:
      return kExitOk;
    case CommandKind::InvalidSwitch:
      cartlink::report(out, "%s\n", kInvalidSwitchText);
      return kExitFailed;
    case CommandKind::TooManyPatches:
      cartlink::report(out, "%s\n", kTooManyPatchesText);
      return kExitFailed;
    case CommandKind::Copy:
      break;
  }
  const bool checking = !command.check.datPaths.empty() || command.check.reportPath || command.check.rereads;
  if (!checking)
    return FP_Reader(command.patches, command.romName, command.sramName, chooseBackend, command.progress,
                     nullptr, {}, out);
  // The DATs are read before the programmer is opened, so that a bad one
  // never costs a cartridge read.
  CopyCheck check;
  check.options = command.check;
  const platform::Status loaded = dumpcheck::loadDats(check.options, check.dats);
  if (!loaded.ok()) {
    cartlink::report(out, "ReadDat: %s\n", loaded.message.c_str());
    return kExitFailed;
  }
  return FP_Reader(command.patches, command.romName, command.sramName, chooseBackend, command.progress, &check, args,
                   out);
}

}  // namespace decanter
