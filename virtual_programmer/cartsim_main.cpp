#include <cstdio>
#include <string>
#include <vector>

#include "files/standard_streams.h"
#include "platform/program_arguments.h"
#include "virtual_programmer/cartsim.h"

int main(int argc, char** argv) {
  if (!files::reopenClosedStandardStreams()) return vprog::kCartsimFailed;
  std::vector<std::string> args = platform::programArguments(argc, argv);
  int status = vprog::runCartsim(args, stdout, stderr);
  if (std::fflush(stdout) != 0 && status == vprog::kCartsimOk) status = vprog::kCartsimFailed;
  return status;
}
