// Runs one of our programs as a child process, the way a user would, and
// collects its output and exit status.
#pragma once

#include <sys/types.h>

#include <cstdlib>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform::testing {

struct ProgramRun {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

struct ProgramSetup {
  std::string workingDir;                                  // empty: keep the current one
  std::vector<std::pair<std::string, std::string>> set;  // environment variables to set
  std::vector<std::string> unset;                          // and to remove
  long fileSizeLimit = -1;  // bytes a file may grow to (ulimit -f); -1 no limit
  std::vector<int> closed;  // standard descriptors the program starts without
  // stdout is (a copy of) this descriptor of the test's, say /dev/full or a
  // pipe whose reader is gone, instead of being collected; -1: collected.
  int stdoutFd = -1;
  bool asOrdinaryUser = false;  // runs under ordinaryUser()'s IDs
};

// argv[0] is the program's path.
ProgramRun runProgram(const std::vector<std::string>& argv, const ProgramSetup& setup = {});

struct TempDir;
// A program started and not yet waited for, for tests that act while it runs
// (send it a signal, start a second run beside it).
struct StartedProgram {
  pid_t pid = -1;
  std::shared_ptr<TempDir> capture;  // where its output goes
#ifdef _WIN32
  void* process = nullptr;  // its process handle
  ProgramRun failed;        // why it could not be started, when it could not
#endif
};
StartedProgram startProgram(const std::vector<std::string>& argv, const ProgramSetup& setup = {});
// Waits for it to end and collects what it printed. With killAfterMs, one
// that has not ended by then is killed (status -1): a test of a program
// that should stop by itself fails instead of hanging.
ProgramRun finishProgram(StartedProgram& started, int killAfterMs = -1);

// A user who may write only what file modes allow: the tests run as root in
// CI, and root may write any file, so that nobody's IDs stand in for a user;
// otherwise the tests' own IDs.
#ifdef _WIN32
struct UserIds {
  int uid;
  int gid;
};
#else
struct UserIds {
  uid_t uid;
  gid_t gid;
};
#endif
UserIds ordinaryUser();
// Hands a folder and everything in it over to ordinaryUser(), so that the
// user can work in it (only root needs to; for others it is theirs already).
void giveToOrdinaryUser(const std::string& folder);
// Runs work in a forked child under ordinaryUser()'s IDs. The child's exit
// code is work's result: 0 for true, 1 for false; -1 when it did not exit
// normally.
int runAsOrdinaryUser(const std::function<bool()>& work);

// $CARTRIDGE_BINARY_DIR/bin/<name> (<name>.exe on Windows): where the build
// puts the programs.
std::string programPath(const std::string& name);

// A fresh folder under the system's temporary folder (or under parent),
// removed with everything in it when the record goes.
struct TempDir {
  std::string path;
  explicit TempDir(const std::string& parent = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

// A folder in memory (tmpfs) for temporary folders of tests that sync files
// to disk thousands of times, where there is one; otherwise "" (the system's
// temporary folder).
std::string memoryBackedFolder();

// The names in a folder, sorted.
std::vector<std::string> folderEntries(const std::string& folder);

std::vector<unsigned char> readWholeFile(const std::string& path);
void writeWholeFile(const std::string& path, const std::vector<unsigned char>& bytes);

}  // namespace platform::testing

namespace platform::testing {
// The device that takes and discards every byte.
#ifdef _WIN32
inline constexpr const char* kNullDevice = "NUL";
#else
inline constexpr const char* kNullDevice = "/dev/null";
#endif
}  // namespace platform::testing

#ifdef _WIN32
#include <direct.h>
// The tests make folders, and set and remove environment variables, by their
// POSIX names; Windows folders have no mode bits.
inline int mkdir(const char* path, int) { return _mkdir(path); }
inline int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif
