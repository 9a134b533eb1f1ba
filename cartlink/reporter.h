// What a run tells the user: the programs' texts and the progress of their
// long phases (reading, comparing, verifying, erasing, programming). Every
// operation hands its finished text and its progress to the reporter the run
// carries (on the device link, and in the front end's own record before the
// link is open); the operations never write to a stream themselves, so the
// front end alone decides where the texts go and how progress looks.
//
// Each operation reports the start of its phase, a mark for every unit it
// finishes (a 32 KB chunk moved, a second of an erase wait, an erase
// completed) and the end of the phase. The programs' own reporter prints the
// texts on standard output and a "." per mark; another draws a progress line
// instead of the dots, and the tests record what was reported. Time is the
// device link's clock, so on the virtual programmer the figures follow the
// board's time.
#pragma once

#include <cstdint>
#include <string_view>

namespace cartlink {

struct DeviceLink;

enum class Phase : std::uint8_t { Read, Compare, Verify, Erase, Program };

// Where a phase stands.
struct Progress {
  Phase phase;
  std::uint64_t doneBytes;
  std::uint64_t totalBytes;
  std::uint64_t elapsedMs;  // on the link's clock, since the phase began
};

// A seam like the driver's: plain functions and their context.
struct Reporter {
  void* context;
  // A piece of the program's text, exactly the bytes the user is to see
  // (line ends included, possibly only part of a line).
  void (*text)(void* context, std::string_view text);
  // What was reported so far is to be seen now: a long wait follows, or
  // text on another stream (stderr, a dump written to standard output) that
  // must come after it.
  void (*flush)(void* context);
  void (*begin)(void* context, const Progress& progress);
  void (*mark)(void* context, const Progress& progress);
  // After the last mark, completed or not; the operation's own text follows.
  void (*end)(void* context, const Progress& progress);
};

// Nothing at all: what a link without a reporter of its own (a test's, a
// benchmark's) reports to.
const Reporter& silentReporter();
const Reporter& reporterOf(const DeviceLink& link);

// MinGW's printf (chosen for C99's %zu and %llu) is checked as GNU's.
#if defined(__MINGW32__)
#define CARTLINK_PRINTF_FORMAT(string, first) __attribute__((format(gnu_printf, string, first)))
#else
#define CARTLINK_PRINTF_FORMAT(string, first) __attribute__((format(printf, string, first)))
#endif

// printf's formats, the finished text handed to the reporter in one piece.
void report(const Reporter& reporter, const char* format, ...) CARTLINK_PRINTF_FORMAT(2, 3);
void report(const DeviceLink& link, const char* format, ...) CARTLINK_PRINTF_FORMAT(2, 3);
// The same, to be seen at once: a long wait follows.
void reportNow(const Reporter& reporter, const char* format, ...) CARTLINK_PRINTF_FORMAT(2, 3);
void reportNow(const DeviceLink& link, const char* format, ...) CARTLINK_PRINTF_FORMAT(2, 3);
// Text already finished (a line put together elsewhere), as it is.
void reportText(const Reporter& reporter, std::string_view text);
void reportText(const DeviceLink& link, std::string_view text);
void flushReport(const Reporter& reporter);

// One phase of one operation, reported through the link's reporter.
struct PhaseReport {
  DeviceLink* link = nullptr;
  Phase phase = Phase::Read;
  std::uint64_t totalBytes = 0;
  std::uint64_t doneBytes = 0;
  std::uint64_t startMs = 0;
};

PhaseReport beginPhase(DeviceLink& link, Phase phase, std::uint64_t totalBytes);
void markPhase(PhaseReport& report, std::uint64_t doneBytes);
void endPhase(PhaseReport& report);
// The phase ended with another total than it began with (a dump that found
// its size): the last report says how much there was.
void endPhase(PhaseReport& report, std::uint64_t totalBytes);

}  // namespace cartlink
