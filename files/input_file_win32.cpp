// Whole-file reads on Windows: a file on disk only. A device name (NUL, CON,
// COM1), a pipe or a folder is refused at once, as a FIFO or device is on
// Linux.
#include <windows.h>

#include "files/input_file.h"
#include "platform/windows_text.h"

namespace files {

FileRead readWholeFile(const char* path, std::uint64_t maxSize, std::vector<std::uint8_t>& bytes) {
  FileRead read;
  const std::wstring wide = platform::widePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    read.result = ReadResult::NotRegular;
    return read;
  }
  // Others may read and write the file meanwhile, as on Linux; a file that
  // shrinks while read is caught below.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    read.error = platform::errnoFromWindows(GetLastError());
    return read;
  }
  struct Closer {
    HANDLE handle;
    ~Closer() { CloseHandle(handle); }
  } closer{handle};

  if (GetFileType(handle) != FILE_TYPE_DISK) {
    read.result = ReadResult::NotRegular;
    return read;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle, &size)) {
    read.error = platform::errnoFromWindows(GetLastError());
    return read;
  }
  read.size = static_cast<std::uint64_t>(size.QuadPart);
  if (read.size > maxSize) {
    read.result = ReadResult::TooLarge;
    return read;
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(read.size));
  std::size_t got = 0;
  while (got < data.size()) {
    // ReadFile counts in 32 bits.
    const std::size_t left = data.size() - got;
    const DWORD chunk = static_cast<DWORD>(left > 0x40000000 ? 0x40000000 : left);
    DWORD n = 0;
    if (!ReadFile(handle, data.data() + got, chunk, &n, nullptr) || n == 0) {
      read.result = ReadResult::ReadFailed;
      read.error = n == 0 && GetLastError() == ERROR_SUCCESS ? 0 : platform::errnoFromWindows(GetLastError());
      return read;
    }
    got += n;
  }
  bytes = std::move(data);
  read.result = ReadResult::Ok;
  return read;
}

}  // namespace files
