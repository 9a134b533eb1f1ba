// The progress line of --progress (/progress in the copy tool): in place of
// the dots, one line per phase with its name, percentage, kilobytes done of
// the total, rate and time left. On a terminal the line is redrawn in place
// (a carriage return, no line end) at every mark; elsewhere (a file, a pipe)
// it is written once, as the phase ends, so a log holds one line per phase.
// The operation's own text that follows the phase ("\nDone! ...",
// "\nGOOD") ends the line, as it ends the dots.
#pragma once

#include <cstddef>
#include <string>

#include "cartlink/reporter.h"

namespace cartlink {

struct ProgressLine {
  bool terminal = false;
  std::size_t drawnWidth = 0;  // of the line now on the terminal, to blank a longer one
  // The phase's end adds a line end, for a program whose next text is a
  // line of its own rather than one that starts with a line end.
  bool endsLine = false;
  // Where the line is drawn and the operations' texts go: the program's
  // reporter, whose dots the line replaces. Null: nowhere.
  const Reporter* out = nullptr;
};

// "Programming  50%  2048/4096 KB  190 KB/s  0:10 left". The rate is the
// phase's average so far; before anything is done rate and time left are
// not known yet ("-- KB/s", "-:-- left").
std::string formatProgressLine(const Progress& progress);

// A reporter drawing into line, which must outlive its use; its texts pass
// through to line.out.
Reporter progressLineReporter(ProgressLine& line);

// Whether stdout is a terminal, where the line can be redrawn.
bool stdoutIsTerminal();

}  // namespace cartlink
