#include "files/standard_streams.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>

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

}  // namespace files
