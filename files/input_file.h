// Whole-file reads of the files the programs take in (ROM images, virtual
// cartridge files): regular files only, read in one go. The open does not
// wait, so that a FIFO without a writer, a device or a folder given by
// mistake is refused at once instead of hanging the program or feeding it
// an endless stream. A save RAM image to be sent is the one exception: it
// may come through a FIFO or device, read with a wait that a stop ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace files {

enum class ReadResult {
  Ok,
  CannotOpen,  // missing, not permitted, ...: error holds errno
  NotRegular,  // a FIFO, device or folder
  TooLarge,    // longer than the caller takes: size holds the length
  ReadFailed,  // a read error (errno in error), or the file shrank while read
};

struct FileRead {
  ReadResult result = ReadResult::CannotOpen;
  int error = 0;           // errno of a failed open or read
  std::uint64_t size = 0;  // the file's length, once known
};

// Reads the whole of the regular file at path into bytes when it is at most
// maxSize bytes long; bytes is left as it was otherwise.
FileRead readWholeFile(const char* path, std::uint64_t maxSize, std::vector<std::uint8_t>& bytes);
// The same for path within the folder open as folderFd.
FileRead readWholeFileAt(int folderFd, const char* path, std::uint64_t maxSize, std::vector<std::uint8_t>& bytes);

// Reads the first maxBytes bytes (or fewer) of a file the user hands over to
// be sent on, which may also be a FIFO or a character device. A regular file
// must yield all of its bytes up to maxBytes (one that shrinks while read
// fails), and size holds its whole length; anything else readable is read to
// its end or to maxBytes, waiting for data where a stop request ends the
// wait (ReadFailed), and size holds what came. A folder is NotRegular.
// bytes is replaced by what was read, or left as it was on failure.
FileRead readFileStart(const char* path, std::size_t maxBytes, std::vector<std::uint8_t>& bytes);

}  // namespace files
