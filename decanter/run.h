// The copy tool's main block: banner, usage, switches, and the device run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cartlink/stdout_reporter.h"
#include "platform/backend.h"

namespace decanter {

void PrintBanner(const cartlink::Reporter& out);

// args: argv as given, the program's name first; out: where the texts go.
// The exit status.
int RunDecanter(const std::vector<std::string>& args, const std::function<platform::Backend()>& chooseBackend,
                const cartlink::Reporter& out = cartlink::stdoutTextReporter());

}  // namespace decanter
