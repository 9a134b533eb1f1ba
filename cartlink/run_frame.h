// The frame of every run that talks to the programmer, in both programs:
// choose the backend, open the board, switch the slot on, do the program's
// work, switch the slot off and close, and end with an exit status. The
// programs differ in how they switch the slot (the power sequence) and in
// their words and statuses; the rules are the same:
// - a board that cannot be opened gets the program's message and nothing is
//   sent or closed;
// - a transfer that failed ends the work, gets the program's I/O message,
//   and the slot is still switched off;
// - a power-off write that does not go out whole fails the run, with a line
//   on stderr (stdout carries only the program's texts);
// - a backend that could not keep the cartridge at the close (the virtual
//   programmer's file) fails the run; it says why on stderr;
// - a stop signal (Ctrl-C, SIGTERM, SIGHUP) lets the transfer under way
//   finish, the link refuses the next one, the slot is switched off (a
//   second signal cannot cut that short) and the run ends with 128 + the
//   signal's number and "Interrupted" on stderr; a stop during a power-off
//   that did not go through (the board stopped answering) ends the run the
//   same way, while one during a power-off that did changes nothing.
#pragma once

#include <functional>

#include "cartlink/cartlink.h"
#include "platform/backend.h"

namespace cartlink {

// Plus the number of the stop signal that ended the run, as a shell reports
// a program that a signal ended.
inline constexpr int kExitSignalBase = 128;

struct PowerSequence {
  // Right after the open; null for a run that never switches the slot on.
  void (*on)(DeviceLink& link);
  // At the end of every run that opened the board: switches the slot off and
  // closes. False when its write did not go out whole.
  bool (*off)(DeviceLink& link);
};

struct RunFrame {
  const char* program;       // names the program's lines on stderr
  const char* notFoundLine;  // reported, line end included, when the board cannot be opened
  const char* ioFailedLine;  // reported, line end included, when a transfer failed
  int notFoundStatus;
  int failedStatus;          // a transfer or the power-off write failed
};

// The program's work with the slot on; its exit status. It returns once a
// transfer has failed (link.ioFailed), which is also how it learns of a stop.
using RunWork = std::function<int(DeviceLink& link)>;

// The link carries reporter, which must outlive the run, and the frame's own
// lines go to it too.
int runFrame(const RunFrame& frame, const Reporter& reporter, const PowerSequence& power,
             const std::function<platform::Backend()>& chooseBackend, const RunWork& work);

// "Interrupted" on stderr and the status of a run ended by that signal.
int interruptedRun(int signal);

}  // namespace cartlink
