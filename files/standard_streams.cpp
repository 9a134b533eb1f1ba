#include "files/standard_streams.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#ifndef _WIN32
#include <poll.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace files {

#ifdef _WIN32

// Windows: descriptors without a handle (a program started without a
// console or with a handle closed) get the NUL device. Every standard stream
// is switched to binary, so "\n" stays one byte and the programs' output is
// the same bytes as on Linux.
bool reopenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    const intptr_t handle = _get_osfhandle(fd);
    // -2: the C library's mark for a stream with no console behind it.
    if (handle == reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE) || handle == -2) {
      int null = _open("NUL", _O_RDWR | _O_BINARY);
      if (null < 0) return false;
      if (null != fd) {
        int placed = _dup2(null, fd);
        _close(null);
        if (placed != 0) return false;
      }
    }
    _setmode(fd, _O_BINARY);
  }
  return true;
}

#else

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

#endif

namespace {

// A pipe or socket whose reading end is closed: writes fail with EPIPE, and
// poll reports the error without writing anything.
bool readerGone(int error) {
  if (error == EPIPE) return true;
#ifdef _WIN32
  // A pipe whose reader went away fails the write with EINVAL there.
  return error == EINVAL;
#else
  pollfd out{STDOUT_FILENO, POLLOUT, 0};
  return ::poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
#endif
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
