/*
 * Reads a whole regular file into memory, opened relative to a folder descriptor, or to the
 * current folder through AT_FDCWD. Anything not regular, or larger than maxSize, is refused.
 */
#include "files/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace files {

FileRead readWholeFile(const char* path, std::uint64_t maxSize, std::vector<std::uint8_t>& bytes) {
  return readWholeFileAt(AT_FDCWD, path, maxSize, bytes);
}

FileRead readWholeFileAt(int folderFd, const char* path, std::uint64_t maxSize, std::vector<std::uint8_t>& bytes) {
  FileRead read;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; fstat then turns it away as not
  // regular.
  int fd = ::openat(folderFd, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    read.error = errno;
    return read;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    read.error = errno;
    return read;
  }
  if (!S_ISREG(info.st_mode)) {
    read.result = ReadResult::NotRegular;
    return read;
  }
  // The size is set before the limit check, so a TooLarge result still carries it.
  read.size = static_cast<std::uint64_t>(info.st_size);
  if (read.size > maxSize) {
    read.result = ReadResult::TooLarge;
    return read;
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(read.size));
  std::size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // A zero read before the expected size means the file shrank, which fails with error 0.
    if (n <= 0) {
      read.result = ReadResult::ReadFailed;
      read.error = n < 0 ? errno : 0;
      return read;
    }
    got += static_cast<std::size_t>(n);
  }
  bytes = std::move(data);
  read.result = ReadResult::Ok;
  return read;
}

}  // namespace files
