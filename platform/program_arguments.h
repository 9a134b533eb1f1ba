// The program's command line as UTF-8 strings, argv[0] first. On Windows the
// C library's argv is in the console's code page, which cannot hold every
// file name (Pokémon.sfc on a Japanese system, any name on a Cyrillic one):
// there the arguments come from the wide command line (GetCommandLineW).
#pragma once

#include <string>
#include <vector>

namespace platform {

std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace platform
