// The dump report: one JSON file per run telling what was read and how sure
// the run is of it. Its fields are listed in the programs' manual pages.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dumpcheck/cart_header.h"
#include "dumpcheck/check.h"
#include "platform/status.h"

namespace dumpcheck {

struct RunReport {
  std::string program;
  std::string version;
  std::vector<std::string> arguments;   // the command line after the program's name
  std::vector<std::string> operations;  // "read ROM", "read save RAM", "copy cartridge"
  std::optional<CartHeader> header;     // as read from the cartridge
  std::vector<CheckedFile> files;
  bool succeeded = false;               // the run's own verdict (its exit status 0)
};

// The report as JSON text, with time as its "time" field (UTC, ISO 8601).
std::string reportJson(const RunReport& report, const DatSet& dats, const CheckOptions& options,
                       const std::string& time);
// The current UTC time as "2024-05-01T12:34:56Z".
std::string utcNow();
// Written all-or-nothing, like every output file.
platform::Status writeReport(const std::string& path, const std::string& json);

}  // namespace dumpcheck
