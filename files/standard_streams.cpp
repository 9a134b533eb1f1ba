#include "files/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace files {

bool reopenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = ::open("/dev/null", O_RDWR);
    if (null < 0) return false;
    // The lowest free descriptor is this one unless a lower one was closed
    // too, and those have been filled already; dup2 makes sure.
    if (null != fd) {
      int placed = ::dup2(null, fd);
      ::close(null);
      if (placed != fd) return false;
    }
  }
  return true;
}

}  // namespace files
