// The test helpers of program_run.h on Windows: programs are started with
// CreateProcessW, their output captured in files; names are UTF-8 and go to
// the system as UTF-16. What Windows lacks (a file size limit, other users'
// IDs, closed standard descriptors) is refused: the tests that need it are
// skipped there.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/testing/program_run.h"
#include "platform/windows_text.h"

namespace platform::testing {
namespace {

namespace fs = std::filesystem;

fs::path pathOf(const std::string& utf8) {
  return fs::path(platform::widen(utf8));
}

std::string utf8Of(const fs::path& path) { return platform::narrow(path.wstring()); }

std::string slurp(const std::string& path) {
  std::ifstream in(pathOf(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One argument as CommandLineToArgvW and the C library read it back:
// quoted when it has spaces, tabs or quotes, with backslashes doubled only
// before a quote.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

bool sameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The test's own environment with the setup's changes, as CreateProcessW
// takes it: NAME=VALUE strings, each ended by a zero, and one more zero.
std::wstring environmentFor(const ProgramSetup& setup) {
  std::vector<std::wstring> entries;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* at = block; *at != L'\0'; at += std::wcslen(at) + 1) entries.emplace_back(at);
  FreeEnvironmentStringsW(block);
  auto drop = [&](const std::wstring& name) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const std::wstring& e) {
                                   // "=C:=C:\..." entries keep the drives' folders.
                                   const std::size_t equals = e.find(L'=', 1);
                                   return equals != std::wstring::npos &&
                                          sameName(e.substr(0, equals), name);
                                 }),
                  entries.end());
  };
  for (const std::string& name : setup.unset) drop(platform::widen(name));
  for (const auto& [name, value] : setup.set) {
    drop(platform::widen(name));
    entries.push_back(platform::widen(name) + L"=" + platform::widen(value));
  }
  std::wstring out;
  for (const std::wstring& e : entries) {
    out += e;
    out += L'\0';
  }
  out += L'\0';
  return out;
}

HANDLE inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

UserIds ordinaryUser() { return {0, 0}; }

void giveToOrdinaryUser(const std::string&) {}

// Windows has no other user to become here: the work runs as the test.
int runAsOrdinaryUser(const std::function<bool()>& work) { return work() ? 0 : 1; }

TempDir::TempDir(const std::string& parent) {
  const fs::path under = parent.empty() ? fs::temp_directory_path() : pathOf(parent);
  std::random_device seed;
  std::mt19937 random(seed() ^ GetCurrentProcessId());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = under / ("cartridge-test-" + std::to_string(random() % 1000000000));
    std::error_code error;
    if (fs::create_directory(candidate, error)) {
      path = utf8Of(candidate);
      return;
    }
  }
  std::abort();
}

TempDir::~TempDir() {
  // The \\?\ form reaches paths past 260 characters that tests make inside.
  std::wstring full = platform::widen(path);
  for (wchar_t& c : full)
    if (c == L'/') c = L'\\';
  const fs::path root(full.size() >= 2 && full[1] == L':' ? L"\\\\?\\" + full : full);
  std::error_code ignored;
  // Files a test made read-only would stop the removal.
  fs::recursive_directory_iterator entry(root, ignored), end;
  for (; entry != end; entry.increment(ignored)) {
    SetFileAttributesW(entry->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    if (ignored) break;
  }
  fs::remove_all(root, ignored);
}

StartedProgram startProgram(const std::vector<std::string>& argv, const ProgramSetup& setup) {
  StartedProgram started;
  ProgramRun& run = started.failed;
  if (setup.fileSizeLimit >= 0 || !setup.closed.empty() || setup.asOrdinaryUser) {
    run.err = "runProgram: not available on Windows (file size limit, closed descriptors, "
              "other user)";
    return started;
  }
  started.capture = std::make_shared<TempDir>();
  const TempDir& capture = *started.capture;
  HANDLE out = inheritable(platform::widen(capture.file("stdout")), GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = inheritable(platform::widen(capture.file("stderr")), GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE none = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);

  std::wstring commandLine;
  for (const std::string& arg : argv) {
    if (!commandLine.empty()) commandLine += L' ';
    commandLine += quoted(platform::widen(arg));
  }
  std::wstring environment = environmentFor(setup);
  const std::wstring folder = platform::widen(setup.workingDir);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = none;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const std::wstring program = platform::widen(argv.at(0));
  // Under Wine on a loaded machine a start now and then fails for a moment;
  // a second try a little later goes through.
  BOOL ok = FALSE;
  DWORD failure = 0;
  for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
    if (attempt > 0) Sleep(200);
    ok = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, environment.data(),
                        folder.empty() ? nullptr : folder.c_str(), &startup, &process);
    if (!ok) failure = GetLastError();
  }
  CloseHandle(out);
  CloseHandle(err);
  CloseHandle(none);
  if (!ok) {
    run.status = 127;
    run.err = "runProgram: " + argv.at(0) + ": " + platform::windowsErrorText(failure) +
              " (error " + std::to_string(failure) + ")";
    return started;
  }
  CloseHandle(process.hThread);
  started.process = process.hProcess;
  started.pid = static_cast<pid_t>(process.dwProcessId);
  return started;
}

ProgramRun finishProgram(StartedProgram& started, int killAfterMs) {
  if (started.process == nullptr) return started.failed;
  ProgramRun run;
  HANDLE process = started.process;
  if (WaitForSingleObject(process, killAfterMs < 0 ? INFINITE : static_cast<DWORD>(killAfterMs)) !=
      WAIT_OBJECT_0) {
    TerminateProcess(process, 0xC000013A);
    WaitForSingleObject(process, INFINITE);
  }
  DWORD code = 0;
  // Statuses above 255 are exceptions (0xC0000005, ...) or the kill above:
  // no normal exit.
  if (GetExitCodeProcess(process, &code) && code <= 255) run.status = static_cast<int>(code);
  CloseHandle(process);
  started.process = nullptr;
  started.pid = -1;
  run.out = slurp(started.capture->file("stdout"));
  run.err = slurp(started.capture->file("stderr"));
  return run;
}

ProgramRun runProgram(const std::vector<std::string>& argv, const ProgramSetup& setup) {
  StartedProgram started = startProgram(argv, setup);
  return finishProgram(started);
}

// Windows has no standard memory-backed folder; a run under Wine may name
// one (Z:\dev\shm, Linux's tmpfs) in CARTRIDGE_TEST_MEMORY_FOLDER.
std::string memoryBackedFolder() {
  const char* folder = std::getenv("CARTRIDGE_TEST_MEMORY_FOLDER");
  if (folder == nullptr) return "";
  const DWORD attributes = GetFileAttributesW(platform::widen(folder).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
             ? folder
             : "";
}

std::string programPath(const std::string& name) {
  const char* dir = std::getenv("CARTRIDGE_BINARY_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/bin/" + name + ".exe";
}

std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(pathOf(folder)))
    names.push_back(utf8Of(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<unsigned char> readWholeFile(const std::string& path) {
  std::ifstream in(pathOf(path), std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<unsigned char> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

void writeWholeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(pathOf(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace platform::testing
