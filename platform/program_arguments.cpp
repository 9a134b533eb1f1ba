/*
 * Gives the command line as strings, argv[0] first: on Windows it is rebuilt from the wide command
 * line, and otherwise, or if that fails, copied from argv.
 */
#include "platform/program_arguments.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "platform/windows_text.h"
#endif

namespace platform {

std::vector<std::string> programArguments(int argc, char** argv) {
#ifdef _WIN32
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr) {
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(narrow(wide[i]));
    LocalFree(wide);
    return args;
  }
#endif
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace platform
