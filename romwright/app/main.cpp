#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "drivers/backend_choice.h"
#include "files/standard_streams.h"
#include "platform/program_arguments.h"
#include "platform/stop_signal.h"
#include "romwright/app/run.h"

int main(int argc, char** argv) {
  if (!files::reopenClosedStandardStreams()) return romwright::kExitNotStarted;
  // A file size limit or a reader that goes away must show up as a failed
  // write, reported and cleaned up, not as a killed process that leaves a
  // half-written temporary file behind.
#ifndef _WIN32
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // Ctrl-C, SIGTERM and SIGHUP end the run between transfers, with the slot
  // switched off and no temporary file left behind.
  platform::catchStopSignals();
  std::vector<std::string> args = platform::programArguments(argc, argv);
  int status = romwright::runRomwright(args, drivers::chooseBackend);
  // The work is done and kept either way; texts that could not be printed
  // turn a success into a failure.
  if (!files::finishStandardOutput("romwright") && status == romwright::kExitOk) status = romwright::kExitStepFailed;
  return status;
}
