// The programs' own reporters: the texts on standard output, as they come.
// A failed write is left in stdout's error flag, which the program's last
// flush (files/standard_streams.h) turns into a failed run.
#pragma once

#include "cartlink/reporter.h"

namespace cartlink {

// The texts and a "." per mark: the flash tool's output.
const Reporter& stdoutReporter();
// The texts alone, for the copy tool, whose reads have never shown dots.
const Reporter& stdoutTextReporter();

}  // namespace cartlink
