/*
 * Runs the built programs as child processes for tests and reads back what they leave.
 * startProgram forks and execs a program with its output sent to files in a private TempDir.
 * finishProgram waits for the program, killing it past a deadline, and then reads those files;
 * runProgram does both in turn. When tests run as root, ordinaryUser, giveToOrdinaryUser and
 * runAsOrdinaryUser switch to the IDs 65534 so that file permissions apply. The remaining helpers
 * list folders and read or write whole files.
 */
#include "platform/testing/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace platform::testing {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The user's IDs for good: group first, as only root may change it.
bool becomeOrdinaryUser() {
  UserIds user = ordinaryUser();
  if (geteuid() != 0) return true;
  // Supplementary groups and the gid go first, because once setuid drops root the process can no
  // longer change them.
  return setgroups(0, nullptr) == 0 && setgid(user.gid) == 0 && setuid(user.uid) == 0;
}

}  // namespace

UserIds ordinaryUser() {
  // nobody and nogroup on Debian.
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kNogroup = 65534;
  if (geteuid() == 0) return {kNobody, kNogroup};
  return {geteuid(), getegid()};
}

void giveToOrdinaryUser(const std::string& folder) {
  // Without root the files already belong to the user that ordinaryUser returns, so nothing needs
  // changing.
  if (geteuid() != 0) return;
  UserIds user = ordinaryUser();
  if (lchown(folder.c_str(), user.uid, user.gid) != 0) std::abort();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (lchown(entry.path().c_str(), user.uid, user.gid) != 0) std::abort();
  }
}

int runAsOrdinaryUser(const std::function<bool()>& work) {
  // Flushed before fork so that both processes do not write the same buffered output.
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    if (!becomeOrdinaryUser()) _exit(126);
    _exit(work() ? 0 : 1);
  }
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
    return WEXITSTATUS(status);
  // -1 covers a failed fork, a failed wait and a child ended by a signal; 126 means the IDs could
  // not be changed.
  return -1;
}

TempDir::TempDir(const std::string& parent) {
  std::filesystem::path under =
      parent.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(parent);
  // mkdtemp fills in the six X's in place, which is why the buffer is writable.
  std::string pattern = (under / "cartridge-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

StartedProgram startProgram(const std::vector<std::string>& argv, const ProgramSetup& setup) {
  // Output goes through files so neither stream can fill a pipe and stall the child.
  StartedProgram started;
  started.capture = std::make_shared<TempDir>();
  std::string outPath = started.capture->file("stdout");
  std::string errPath = started.capture->file("stderr");
  std::fflush(stdout);

  pid_t child = fork();
  if (child == 0) {
    // When the caller gives a descriptor, no stdout file is created, so run.out comes back empty.
    int out = setup.stdoutFd < 0 ? ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                 : ::dup(setup.stdoutFd);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // stdin reads from /dev/null, so the program never waits on the test's terminal.
    int none = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || none < 0) _exit(126);
    dup2(none, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Descriptors 0 to 2 are already in place, and closing one would undo its dup2.
    for (int fd : {out, err, none})
      if (fd > 2) close(fd);
    for (int fd : setup.closed) close(fd);
    if (!setup.workingDir.empty() && chdir(setup.workingDir.c_str()) != 0) _exit(126);
    if (setup.fileSizeLimit >= 0) {
      rlimit limit{static_cast<rlim_t>(setup.fileSizeLimit), static_cast<rlim_t>(setup.fileSizeLimit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (setup.asOrdinaryUser && !becomeOrdinaryUser()) _exit(126);
    for (const auto& name : setup.unset) unsetenv(name.c_str());
    for (const auto& [name, value] : setup.set) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] must be a path such as programPath gives.
    execv(args[0], args.data());
    _exit(127);
  }
  started.pid = child;
  return started;
}

ProgramRun finishProgram(StartedProgram& started, int killAfterMs) {
  ProgramRun run;
  int wstatus = 0;
  bool ended = false;
  constexpr int kCheckMs = 10;
  // A negative killAfterMs skips this loop and waits without limit. With 500, it checks every 10
  // ms and sends SIGKILL at the 51st check.
  for (int waited = 0; killAfterMs >= 0 && started.pid > 0; waited += kCheckMs) {
    if (waitpid(started.pid, &wstatus, WNOHANG) == started.pid) {
      ended = true;
      break;
    }
    if (waited >= killAfterMs) {
      kill(started.pid, SIGKILL);
      break;
    }
    usleep(kCheckMs * 1000);
  }
  if (started.pid > 0 && !ended) ended = waitpid(started.pid, &wstatus, 0) == started.pid;
  // A child ended by a signal, including SIGKILL sent here, leaves run.status as ProgramRun starts
  // it.
  if (ended && WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  started.pid = -1;
  run.out = slurp(started.capture->file("stdout"));
  run.err = slurp(started.capture->file("stderr"));
  return run;
}

ProgramRun runProgram(const std::vector<std::string>& argv, const ProgramSetup& setup) {
  StartedProgram started = startProgram(argv, setup);
  return finishProgram(started);
}

std::string memoryBackedFolder() {
  // Linux mounts a tmpfs here for POSIX shared memory, open to every user.
  const char* shm = "/dev/shm";
  // An empty result makes TempDir fall back to the system temporary folder.
  return access(shm, W_OK | X_OK) == 0 ? shm : "";
}

std::string programPath(const std::string& name) {
  const char* dir = std::getenv("CARTRIDGE_BINARY_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/bin/" + name;
}

std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Sorted because directory order is unspecified, so tests can compare the lists directly.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<unsigned char> readWholeFile(const std::string& path) {
  // One read of the known length: the sweeps compare many files after every run.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<unsigned char> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Trimmed to what was read, in case the file shrank between the size query and the read.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

void writeWholeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace platform::testing
