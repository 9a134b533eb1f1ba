#include "files/standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <vector>

namespace files {
namespace {

#ifndef _WIN32
bool isDevNull(int fd) {
  struct stat info {}, null {};
  return ::fstat(fd, &info) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(info.st_mode) &&
         info.st_rdev == null.st_rdev;
}

// In a child, which closes its own descriptors; 0 when every closed one is
// /dev/null afterwards and an open one was left alone.
int childWithClosed(const std::vector<int>& closed) {
  pid_t child = fork();
  if (child == 0) {
    // A descriptor left open must keep what it was: a pipe here.
    int keep[2];
    if (::pipe(keep) != 0) _exit(3);
    for (int fd = 0; fd <= 2; ++fd) {
      bool closing = false;
      for (int c : closed) closing = closing || c == fd;
      if (!closing && ::dup2(keep[1], fd) != fd) _exit(3);
    }
    for (int fd : closed) ::close(fd);
    ::close(keep[0]);
    ::close(keep[1]);
    if (!reopenClosedStandardStreams()) _exit(2);
    for (int fd = 0; fd <= 2; ++fd) {
      bool closing = false;
      for (int c : closed) closing = closing || c == fd;
      struct stat info {};
      if (::fstat(fd, &info) != 0) _exit(1);
      if (closing ? !isDevNull(fd) : !S_ISFIFO(info.st_mode)) _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
#endif

TEST(StandardStreams, ClosedOnesAreOpenedOnDevNull) {
#ifdef _WIN32
  GTEST_SKIP() << "fork and /dev/null: POSIX only; Windows has its own test";
#else
  const std::vector<std::vector<int>> cases = {{}, {1}, {0}, {2}, {0, 2}, {0, 1, 2}};
  for (const auto& closed : cases) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    EXPECT_EQ(childWithClosed(closed), 0);
  }
#endif
}

#ifdef _WIN32
// A descriptor without a handle gets the NUL device; every standard stream
// ends up binary, so "\n" is written as one byte.
TEST(StandardStreams, OnWindowsAClosedOneGetsNulAndAllAreBinary) {
  const int saved = _dup(0);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(_close(0), 0);
  EXPECT_TRUE(reopenClosedStandardStreams());
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(0));
  EXPECT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(handle), static_cast<DWORD>(FILE_TYPE_CHAR));
  for (int fd = 0; fd <= 2; ++fd) {
    SCOPED_TRACE(fd);
    // _setmode answers the mode the descriptor had.
    EXPECT_EQ(_setmode(fd, _O_BINARY), _O_BINARY);
  }
  ASSERT_EQ(_dup2(saved, 0), 0);
  _close(saved);
}
#endif

}  // namespace
}  // namespace files
