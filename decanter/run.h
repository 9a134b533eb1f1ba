// The copy tool's main block: banner, usage, switches, and the device run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/backend.h"

namespace decanter {

void PrintBanner();

// args: argv as given, the program's name first. The exit status.
int RunDecanter(const std::vector<std::string>& args,
                const std::function<platform::Backend()>& chooseBackend);

}  // namespace decanter
