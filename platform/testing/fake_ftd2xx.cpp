// A stand-in for the vendor's D2XX library with the same four exported calls,
// so the loader's symbol lookup and call routing can be tested. It echoes
// written bytes back to reads. When FAKE_FTD2XX_LOG names a file, every
// written byte is appended to it, so a test can check a program's traffic.
//
// It also has the latency timer and timeout settings, each appended as a line
// to the file FAKE_FTD2XX_SETTINGS names ("latency 2", "timeouts 5000 5000").
// Built with FAKE_FTD2XX_OLD it lacks them, like an older library.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Exported as the vendor's library exports them: WINAPI on Windows.
#ifdef _WIN32
#define EXPORTED __declspec(dllexport)
#define FT_CALL __stdcall
#else
#define EXPORTED __attribute__((visibility("default")))
#define FT_CALL
#endif

namespace {
std::uint8_t echo[256];
std::uint32_t echoed = 0;
int handleToken = 0;
}  // namespace

extern "C" {

EXPORTED std::uint32_t FT_CALL FT_OpenEx(void* arg, std::uint32_t flags,
                                                               void** handle) {
  const char* description = static_cast<const char*>(arg);
  if (flags != 2 || (std::strcmp(description, "FAKE DEVICE") != 0 &&
                     std::strcmp(description, "USB ROMWRIGHT") != 0))
    return 2;
  *handle = &handleToken;
  return 0;
}

EXPORTED std::uint32_t FT_CALL FT_Write(void* handle, void* buffer,
                                                              std::uint32_t count,
                                                              std::uint32_t* written) {
  if (handle != &handleToken || count > sizeof echo) return 4;
  std::memcpy(echo, buffer, count);
  echoed = count;
  if (const char* log = std::getenv("FAKE_FTD2XX_LOG")) {
    if (std::FILE* file = std::fopen(log, "ab")) {
      std::fwrite(buffer, 1, count, file);
      std::fclose(file);
    }
  }
  *written = count;
  return 0;
}

EXPORTED std::uint32_t FT_CALL FT_Read(void* handle, void* buffer,
                                                             std::uint32_t count,
                                                             std::uint32_t* received) {
  if (handle != &handleToken) return 4;
  std::uint32_t n = count < echoed ? count : echoed;
  std::memcpy(buffer, echo, n);
  *received = n;
  return 0;
}

EXPORTED std::uint32_t FT_CALL FT_Close(void* handle) {
  return handle == &handleToken ? 0 : 4;
}

#ifndef FAKE_FTD2XX_OLD
namespace {
void noteSetting(const char* line) {
  if (const char* log = std::getenv("FAKE_FTD2XX_SETTINGS")) {
    if (std::FILE* file = std::fopen(log, "ab")) {
      std::fprintf(file, "%s\n", line);
      std::fclose(file);
    }
  }
}
}  // namespace

EXPORTED std::uint32_t FT_CALL FT_SetLatencyTimer(void* handle,
                                                                        unsigned char ms) {
  if (handle != &handleToken) return 1;
  char line[32];
  std::snprintf(line, sizeof line, "latency %u", static_cast<unsigned>(ms));
  noteSetting(line);
  return 0;
}

EXPORTED std::uint32_t FT_CALL FT_SetTimeouts(void* handle,
                                                                    std::uint32_t readMs,
                                                                    std::uint32_t writeMs) {
  if (handle != &handleToken) return 1;
  char line[48];
  std::snprintf(line, sizeof line, "timeouts %u %u", static_cast<unsigned>(readMs),
                static_cast<unsigned>(writeMs));
  noteSetting(line);
  return 0;
}
#endif
}
