// Output files on Windows, with the promises of output_file.h: the new file
// is written under a temporary name in the target's folder, flushed
// (FlushFileBuffers) and moved over the target with MOVEFILE_WRITE_THROUGH,
// which returns only once the move is on disk. A file with the read-only
// attribute is refused as a file without write permission is on Linux, and a
// device name (NUL, CON, COM1, \\.\...) is written directly, never moved
// over. Every file is written in binary: no newline translation.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cctype>
#include <cstring>

#include "files/output_file.h"
#include "platform/stop_signal.h"
#include "platform/windows_text.h"

namespace files {
namespace {

using platform::widePath;

constexpr int kTempNameAttempts = 100;
// Keeps the temporary name within the file system's 255-character name
// limit for any target name that is itself within it.
constexpr std::size_t kTempBaseKeep = 200;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

std::string folderOf(const std::string& path) {
  std::size_t at = path.find_last_of("/\\");
  // "C:name" is a name in drive C's current folder.
  if (at == std::string::npos && path.size() >= 2 && path[1] == ':') at = 1;
  return at == std::string::npos ? "" : path.substr(0, at + 1);
}

std::string errorText(int number) { return std::strerror(number); }

// The words for a Win32 error: the C library's, as on Linux, where the
// error has an errno of its own; the system's otherwise.
std::string windowsError(DWORD code) {
  const int number = platform::errnoFromWindows(code);
  if (number != EIO) return errorText(number);
  return platform::windowsErrorText(code) + " (error " + std::to_string(code) + ")";
}

// The names Windows keeps for devices in every folder, with any extension
// ("NUL", "nul.txt", "COM1:"), and paths in the device namespace (\\.\COM10,
// \\.\pipe\name).
bool isDeviceName(const std::string& path) {
  if (path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) && path[2] == '.' &&
      isSeparator(path[3]))
    return true;
  std::string base = path.substr(folderOf(path).size());
  base = base.substr(0, base.find_first_of(".:"));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices)
    if (base == device) return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

// Where a symbolic link (or other name surrogate) finally leads, or "" when
// it leads nowhere that exists.
std::string finalPathOf(const std::string& path) {
  HANDLE handle = CreateFileW(widePath(path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "";
  std::wstring buffer(32768, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(),
                                                 static_cast<DWORD>(buffer.size()), 0);
  CloseHandle(handle);
  if (length == 0 || length >= buffer.size()) return "";
  buffer.resize(length);
  // \\?\C:\... for a local file: the prefix is added back where it is needed.
  if (buffer.compare(0, 4, L"\\\\?\\") == 0 && buffer.compare(4, 4, L"UNC\\") != 0)
    buffer.erase(0, 4);
  return platform::narrow(buffer);
}

int openTemporary(const std::string& target, std::string& tempPath, DWORD& failure) {
  std::string folder = folderOf(target);
  std::string base = target.substr(folder.size());
  if (base.empty()) {
    failure = ERROR_INVALID_NAME;
    return -1;
  }
  if (base.size() > kTempBaseKeep) base.resize(kTempBaseKeep);
  static unsigned serial = 0;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::string name = folder + "." + base + ".part-" + std::to_string(GetCurrentProcessId()) +
                       "-" + std::to_string(serial++);
    // Nobody else has a reason to open the new file while it is written.
    HANDLE handle = CreateFileW(widePath(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
      if (fd < 0) {
        CloseHandle(handle);
        DeleteFileW(widePath(name).c_str());
        failure = ERROR_TOO_MANY_OPEN_FILES;
        return -1;
      }
      tempPath = name;
      return fd;
    }
    failure = GetLastError();
    if (failure != ERROR_FILE_EXISTS && failure != ERROR_ALREADY_EXISTS) return -1;
  }
  return -1;
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

OutputPlan planOutput(const char* path) {
  OutputPlan plan;
  std::string name = path;
  if (isDeviceName(name)) {
    plan.kind = OutputTarget::Direct;
    return plan;
  }
  DWORD attributes = GetFileAttributesW(widePath(name).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link stands for the file it leads to, replaced in its own folder.
    const std::string leadsTo = finalPathOf(name);
    if (!leadsTo.empty()) {
      name = leadsTo;
      attributes = GetFileAttributesW(widePath(name).c_str());
    }
  }
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Nothing there: a new file, created under a temporary name in that
    // folder, where any problem with the folder shows.
    plan.kind = OutputTarget::Replace;
    plan.target = name;
    return plan;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    plan.kind = OutputTarget::Direct;
    return plan;
  }
  // Moving over a read-only file would get round its protection.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    plan.kind = OutputTarget::Refused;
    return plan;
  }
  plan.kind = OutputTarget::Replace;
  plan.target = name;
  plan.hadEarlier = true;
  plan.earlierAttributes = attributes;
  return plan;
}

OutputFile::~OutputFile() {
  if (!settled) abandonOutputFile(*this);
}

bool createOutputFile(OutputFile& file, const char* path, Devices devices) {
  file.path = path;
  file.target.clear();
  file.tempPath.clear();
  file.direct = false;
  file.hadEarlier = false;
  file.earlierAttributes = 0;
  file.settled = false;
  file.stopped = false;
  file.error.clear();
  OutputPlan plan = planOutput(path);
  switch (plan.kind) {
    case OutputTarget::Refused:
      file.error = file.path + ": " + errorText(EACCES);
      file.settled = true;
      return false;
    case OutputTarget::Direct: {
      if (devices == Devices::Refuse) {
        file.error = file.path + ": exists and is not a regular file; not replaced";
        file.settled = true;
        return false;
      }
      file.direct = true;
      const std::wstring wide = widePath(path);
      const DWORD attributes = GetFileAttributesW(wide.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        file.error = file.path + ": " + errorText(EISDIR);
        file.settled = true;
        return false;
      }
      HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle == INVALID_HANDLE_VALUE) {
        file.error = file.path + ": " + windowsError(GetLastError());
        file.settled = true;
        return false;
      }
      file.fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
      if (file.fd < 0) {
        CloseHandle(handle);
        file.error = file.path + ": " + errorText(EMFILE);
        file.settled = true;
        return false;
      }
      return true;
    }
    case OutputTarget::Replace:
      break;
  }
  file.target = plan.target;
  file.hadEarlier = plan.hadEarlier;
  file.earlierAttributes = plan.earlierAttributes;
  // A name longer than a folder entry may be (255 UTF-16 units on NTFS and
  // FAT) is refused now, not when the finished file is moved to it.
  constexpr std::size_t kNameLimit = 255;
  if (platform::widen(file.target.substr(folderOf(file.target).size())).size() > kNameLimit) {
    file.error = file.path + ": File name too long";
    file.settled = true;
    return false;
  }
  DWORD failure = 0;
  file.fd = openTemporary(file.target, file.tempPath, failure);
  if (file.fd < 0) {
    std::string folder = folderOf(file.target);
    file.error = file.path + ": cannot create a temporary file in " +
                 (folder.empty() ? std::string(".") : folder) + ": " + windowsError(failure);
    file.settled = true;
    return false;
  }
  return true;
}

bool writeOutputFile(OutputFile& file, const std::uint8_t* bytes, std::size_t count) {
  if (file.fd < 0) return false;
  HANDLE handle = handleOf(file.fd);
  std::size_t done = 0;
  while (done < count) {
    // WriteFile counts in 32 bits.
    const DWORD chunk = static_cast<DWORD>(count - done > 0x40000000 ? 0x40000000 : count - done);
    DWORD written = 0;
    if (!WriteFile(handle, bytes + done, chunk, &written, nullptr) || written == 0) {
      const DWORD code = GetLastError();
      file.error = file.path + ": writing" + (file.direct ? "" : " " + file.tempPath) + ": " +
                   (written == 0 && code == ERROR_SUCCESS ? errorText(EIO) : windowsError(code));
      return false;
    }
    done += written;
  }
  return true;
}

bool closeOutputFile(OutputFile& file) {
  if (file.fd < 0) return false;
  bool ok = true;
  // A device has nothing to flush (and may refuse the call).
  if (!file.direct && !FlushFileBuffers(handleOf(file.fd))) {
    ok = false;
    file.error = file.path + ": flushing " + file.tempPath + ": " + windowsError(GetLastError());
  }
  if (_close(file.fd) != 0 && ok) {
    ok = false;
    file.error = file.path + ": closing" + (file.direct ? "" : " " + file.tempPath) + ": " +
                 errorText(errno);
  }
  file.fd = -1;
  if (!ok) abandonOutputFile(file);
  return ok;
}

bool commitOutputFile(OutputFile& file) {
  if (file.settled || file.fd >= 0) return false;
  if (!file.direct && file.whenStopped == WhenStopped::Abandon && platform::stopSignal() != 0) {
    file.stopped = true;
    file.error = file.path + ": not replaced, the run was stopped";
    abandonOutputFile(file);
    return false;
  }
  if (!file.direct) {
    const std::wstring target = widePath(file.target);
    const std::wstring temp = widePath(file.tempPath);
    // The name was checked when the file was created; should a folder have
    // taken it since, it is left alone rather than replaced.
    const DWORD now = GetFileAttributesW(target.c_str());
    if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      file.error = file.path + ": taken by something that is not a regular file meanwhile; not replaced";
      abandonOutputFile(file);
      return false;
    }
    // The successor keeps the earlier file's attributes (hidden, archive,
    // not indexed, ...); the move carries the new file's own.
    if (file.hadEarlier) {
      const DWORD keep = file.earlierAttributes &
                         (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
      if (keep != 0) (void)SetFileAttributesW(temp.c_str(), keep);
    }
    if (!MoveFileExW(temp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      file.error = file.path + ": renaming " + file.tempPath + ": " + windowsError(GetLastError());
      abandonOutputFile(file);
      return false;
    }
    file.tempPath.clear();
  }
  file.settled = true;
  return true;
}

bool finishOutputFile(OutputFile& file) { return closeOutputFile(file) && commitOutputFile(file); }

void abandonOutputFile(OutputFile& file) {
  if (file.fd >= 0) _close(file.fd);
  file.fd = -1;
  if (!file.tempPath.empty()) DeleteFileW(widePath(file.tempPath).c_str());
  file.tempPath.clear();
  file.settled = true;
}

FileRead readBackOutputFile(const OutputFile& file, std::uint64_t maxSize, std::vector<std::uint8_t>& bytes) {
  if (file.tempPath.empty() || file.fd >= 0) {
    FileRead refused;
    refused.error = EBADF;
    return refused;
  }
  return readWholeFile(file.tempPath.c_str(), maxSize, bytes);
}

platform::Status writeWholeFile(const char* path, const std::vector<std::uint8_t>& bytes, Devices devices,
                                WhenStopped whenStopped) {
  OutputFile file;
  file.whenStopped = whenStopped;
  bool ok = createOutputFile(file, path, devices) &&
            writeOutputFile(file, bytes.data(), bytes.size()) && finishOutputFile(file);
  if (!ok) return platform::failure(platform::StatusCode::FileFailed, file.error);
  return platform::okStatus();
}

}  // namespace files
