// The start of a file the user hands over to be sent somewhere (a save RAM
// image): a regular file, a FIFO or a character device alike. Shared by both
// systems: the C library's open, fstat and read under their Windows names.
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>

#include "platform/windows_text.h"
#else
#include <unistd.h>
#endif

#include <cerrno>

#include "files/input_file.h"
#include "platform/stop_signal.h"

namespace files {
namespace {

#ifdef _WIN32
// The file opened by its wide name, in binary.
using FileInfo = struct _stat64;
int openForReading(const char* path) {
  return ::_wopen(platform::widePath(path).c_str(), _O_RDONLY | _O_BINARY);
}
int infoOf(int fd, FileInfo* info) { return ::_fstat64(fd, info); }
int readSome(int fd, std::uint8_t* into, std::size_t count) {
  return ::_read(fd, into, static_cast<unsigned>(count > 0x40000000 ? 0x40000000 : count));
}
void closeFile(int fd) { ::_close(fd); }
#else
using FileInfo = struct stat;
int openForReading(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK); }
int infoOf(int fd, FileInfo* info) { return ::fstat(fd, info); }
ssize_t readSome(int fd, std::uint8_t* into, std::size_t count) { return ::read(fd, into, count); }
void closeFile(int fd) { ::close(fd); }
#endif

}  // namespace

FileRead readFileStart(const char* path, std::size_t maxBytes, std::vector<std::uint8_t>& bytes) {
  FileRead read;
  int fd = openForReading(path);
  if (fd < 0) {
    read.error = errno;
    return read;
  }
  struct Closer {
    int fd;
    ~Closer() { closeFile(fd); }
  } closer{fd};

  FileInfo info {};
  if (infoOf(fd, &info) != 0) {
    read.result = ReadResult::ReadFailed;
    read.error = errno;
    return read;
  }
  if (S_ISDIR(info.st_mode)) {
    read.result = ReadResult::NotRegular;
    return read;
  }
  const bool regular = S_ISREG(info.st_mode);
  std::size_t want = maxBytes;
  if (regular && static_cast<std::uint64_t>(info.st_size) < want)
    want = static_cast<std::size_t>(info.st_size);
  std::vector<std::uint8_t> data(want);
  std::size_t got = 0;
  while (got < want) {
    // A FIFO or device is read without blocking: its writer may send
    // nothing, and the caller may hold the device powered meanwhile.
    if (!regular && !platform::waitUnlessStopped(fd, platform::WaitFor::Reading)) {
      read.result = ReadResult::ReadFailed;
      return read;
    }
    auto n = readSome(fd, data.data() + got, want - got);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) {
      read.result = ReadResult::ReadFailed;
      read.error = errno;
      return read;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // A regular file that shrank while read is refused, not sent in part.
  if (regular && got < want) {
    read.result = ReadResult::ReadFailed;
    return read;
  }
  data.resize(got);
  read.size = regular ? static_cast<std::uint64_t>(info.st_size) : got;
  bytes = std::move(data);
  read.result = ReadResult::Ok;
  return read;
}

}  // namespace files
