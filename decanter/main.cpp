#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "decanter/run.h"
#include "platform/backend.h"

int main(int argc, char** argv) {
  // A file size limit or a reader that goes away must show up as a failed
  // write, reported, with the earlier file kept, not as a killed process.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  int status = decanter::RunDecanter(args, platform::chooseBackend);
  std::fflush(stdout);
  return status;
}
