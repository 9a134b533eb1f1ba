#include "files/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/stop_signal.h"

namespace files {
namespace {

// A device or FIFO, opened to be written in place without ever blocking, so
// that a stop request ends a wait on a FIFO whose reader does nothing: the
// writes wait for room in waitUnlessStopped. A FIFO nobody has opened for
// reading yet refuses a non-blocking open; it is tried again a little later
// until a reader comes or a stop is asked for.
int openDirect(const char* path) {
  constexpr int kReaderPollMs = 50;
  for (;;) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd >= 0 || errno != ENXIO) return fd;
    struct stat info {};
    if (::stat(path, &info) != 0 || !S_ISFIFO(info.st_mode)) {
      errno = ENXIO;
      return -1;
    }
    if (platform::stopSignal() != 0) {
      errno = EINTR;
      return -1;
    }
    platform::waitUnlessStopped(-1, platform::WaitFor::Writing, kReaderPollMs);
  }
}

// Attempts at a free temporary name before giving up; a clash needs another
// process using the same name pattern in the same folder at the same moment.
constexpr int kTempNameAttempts = 100;
// The most of the target's name a temporary name repeats, so that a left-over
// one can be told apart; it is cut further to fit the folder's name limit.
constexpr std::size_t kTempBaseKeep = 200;
// Links followed before giving up, as the kernel's own limit for a path
// (MAXSYMLINKS in Linux); a longer chain is a loop in practice.
constexpr int kMaxLinkHops = 40;

std::string folderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string withErrno(const std::string& text) { return text + ": " + std::strerror(errno); }

// The longest name the folder takes; the common limit when it does not say.
std::size_t nameLimit(int folderFd) {
  const long limit = ::fpathconf(folderFd, _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// Opens the target's folder into file.folderFd and creates the temporary
// file in it. -1 with errno set when either cannot be done.
int openTemporary(OutputFile& file) {
  const std::string folder = folderOf(file.target);
  file.targetName = file.target.substr(folder.size());
  if (file.targetName.empty()) {
    errno = EISDIR;
    return -1;
  }
  // A handle to the folder only: creating in a folder needs no read access.
  file.folderFd = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (file.folderFd < 0) return -1;
  const std::size_t limit = nameLimit(file.folderFd);
  if (file.targetName.size() > limit) {
    errno = ENAMETOOLONG;
    return -1;
  }
  static unsigned serial = 0;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    const std::string suffix = ".part-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    const std::size_t room = limit > 1 + suffix.size() ? limit - 1 - suffix.size() : 0;
    const std::size_t keep = std::min(kTempBaseKeep, room);
    // Built piece by piece: GCC 12's optimiser warns falsely (-Wrestrict) of
    // the same name made by concatenating temporaries.
    std::string name = ".";
    name.append(file.targetName, 0, keep);
    name += suffix;
    int fd = ::openat(file.folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      file.tempName = name;
      file.tempPath = folder + name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void releaseFolder(OutputFile& file) {
  if (file.folderFd >= 0) ::close(file.folderFd);
  file.folderFd = -1;
}

// A rename is only on disk once the folder holding the name is.
void syncFolder(int folderFd) {
  int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // The file is in place whatever this says; a failure here cannot be
  // undone by reporting the write as failed.
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

OutputPlan planOutput(const char* path) {
  OutputPlan plan;
  std::string name = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0) {
      // Nothing there (or nothing reachable): a new file, created under a
      // temporary name in that folder, where any problem with the folder shows.
      plan.kind = OutputTarget::Replace;
      plan.target = name;
      return plan;
    }
    if (S_ISREG(info.st_mode)) {
      // The effective IDs decide, as they would for an open.
      if (::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) {
        plan.kind = OutputTarget::Refused;
        return plan;
      }
      plan.kind = OutputTarget::Replace;
      plan.target = name;
      plan.hadEarlier = true;
      plan.earlier = info;
      return plan;
    }
    if (!S_ISLNK(info.st_mode)) break;
    std::vector<char> buffer(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
    ssize_t length = ::readlink(name.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) break;
    std::string leadsTo(buffer.data(), static_cast<std::size_t>(length));
    name = leadsTo.front() == '/' ? leadsTo : folderOf(name) + leadsTo;
  }
  plan.kind = OutputTarget::Direct;
  return plan;
}

OutputFile::~OutputFile() {
  if (!settled) abandonOutputFile(*this);
}

bool createOutputFile(OutputFile& file, const char* path, Devices devices) {
  file.path = path;
  releaseFolder(file);
  file.target.clear();
  file.targetName.clear();
  file.tempName.clear();
  file.tempPath.clear();
  file.direct = false;
  file.hadEarlier = false;
  file.settled = false;
  file.stopped = false;
  file.error.clear();
  OutputPlan plan = planOutput(path);
  switch (plan.kind) {
    case OutputTarget::Refused:
      errno = EACCES;
      file.error = withErrno(file.path);
      file.settled = true;
      return false;
    case OutputTarget::Direct:
      if (devices == Devices::Refuse) {
        file.error = file.path + ": exists and is not a regular file; not replaced";
        file.settled = true;
        return false;
      }
      file.direct = true;
      file.fd = openDirect(path);
      if (file.fd < 0) {
        file.error = withErrno(file.path);
        file.settled = true;
        return false;
      }
      return true;
    case OutputTarget::Replace:
      break;
  }
  file.target = plan.target;
  file.hadEarlier = plan.hadEarlier;
  file.fd = openTemporary(file);
  if (file.fd < 0) {
    std::string folder = folderOf(file.target);
    file.error = errno == ENAMETOOLONG
                     ? withErrno(file.path)
                     : withErrno(file.path + ": cannot create a temporary file in " +
                                 (folder.empty() ? std::string(".") : folder));
    releaseFolder(file);
    file.settled = true;
    return false;
  }
  if (plan.hadEarlier) {
    // The replacement is the earlier file's successor: same owner where the
    // process may hand it over (root may; others only to their own groups),
    // then the same permission bits, set last because a change of owner
    // clears the set-user-ID and set-group-ID bits. Neither is worth failing
    // the write over: the data is what matters.
    (void)::fchown(file.fd, plan.earlier.st_uid, plan.earlier.st_gid);
    (void)::fchmod(file.fd, plan.earlier.st_mode & 07777);
  }
  return true;
}

bool writeOutputFile(OutputFile& file, const std::uint8_t* bytes, std::size_t count) {
  if (file.fd < 0) return false;
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(file.fd, bytes + done, count - done);
    if (n < 0 && file.direct && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A device or FIFO is written without blocking (see openDirect): the
      // wait for room is where a stop ends the write.
      if (!platform::waitUnlessStopped(file.fd, platform::WaitFor::Writing)) {
        errno = EINTR;
        file.error = withErrno(file.path + ": writing");
        return false;
      }
      continue;
    }
    if (n <= 0) {
      if (n == 0) errno = EIO;
      file.error = withErrno(file.path + ": writing" + (file.direct ? "" : " " + file.tempPath));
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool closeOutputFile(OutputFile& file) {
  if (file.fd < 0) return false;
  bool ok = true;
  // A device or FIFO has nothing to sync (fsync fails on them by design).
  if (!file.direct && ::fsync(file.fd) != 0) {
    ok = false;
    file.error = withErrno(file.path + ": flushing " + file.tempPath);
  }
  if (::close(file.fd) != 0 && ok) {
    ok = false;
    file.error = withErrno(file.path + ": closing" + (file.direct ? "" : " " + file.tempPath));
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
    // The name was checked when the file was created; should a device or a
    // FIFO have taken it since, it is left alone rather than replaced.
    struct stat now {};
    if (::fstatat(file.folderFd, file.targetName.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(now.st_mode)) {
      file.error = file.path + ": taken by something that is not a regular file meanwhile; not replaced";
      abandonOutputFile(file);
      return false;
    }
    if (::renameat(file.folderFd, file.tempName.c_str(), file.folderFd, file.targetName.c_str()) != 0) {
      file.error = withErrno(file.path + ": renaming " + file.tempPath);
      abandonOutputFile(file);
      return false;
    }
    syncFolder(file.folderFd);
    file.tempPath.clear();
    file.tempName.clear();
    releaseFolder(file);
  }
  file.settled = true;
  return true;
}

bool finishOutputFile(OutputFile& file) { return closeOutputFile(file) && commitOutputFile(file); }

void abandonOutputFile(OutputFile& file) {
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
  if (!file.tempName.empty()) ::unlinkat(file.folderFd, file.tempName.c_str(), 0);
  file.tempPath.clear();
  file.tempName.clear();
  releaseFolder(file);
  file.settled = true;
}

FileRead readBackOutputFile(const OutputFile& file, std::uint64_t maxSize, std::vector<std::uint8_t>& bytes) {
  if (file.tempName.empty() || file.fd >= 0) {
    FileRead refused;
    refused.error = EBADF;
    return refused;
  }
  return readWholeFileAt(file.folderFd, file.tempName.c_str(), maxSize, bytes);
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
