#include "files/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

namespace {

// A pipe or socket whose reading end is closed: writes fail with EPIPE, and
// poll reports the error without writing anything.
bool readerGone(int error) {
  if (error == EPIPE) return true;
  pollfd out{STDOUT_FILENO, POLLOUT, 0};
  return ::poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
}

}  // namespace

bool finishStandardOutput(const char* program) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && !std::ferror(stdout)) return true;
  if (readerGone(flushed ? 0 : error)) return true;
  // The reason is known only when this last flush failed: stdio forgets it
  // after an earlier one.
  if (!flushed && error != 0) {
    std::fprintf(stderr, "%s: could not write to standard output: %s\n", program, std::strerror(error));
  } else {
    std::fprintf(stderr, "%s: could not write to standard output\n", program);
  }
  return false;
}

}  // namespace files
