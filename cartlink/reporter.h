// What the long phases of a run (reading, comparing, verifying, erasing,
// programming) tell the user while they go on. Each operation reports the
// start of its phase, a mark for every unit it finishes (a 32 KB chunk
// moved, a second of an erase wait, an erase completed) and the end of the
// phase; the reporter carried on the device link decides what the user sees.
// The default prints a "." per mark and nothing else, the programs' dots;
// another reporter draws a progress line instead. Time is the device link's
// clock, so on the virtual programmer the figures follow the board's time.
#pragma once

#include <cstdint>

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
  void (*begin)(void* context, const Progress& progress);
  void (*mark)(void* context, const Progress& progress);
  // After the last mark, completed or not; the operation's own text follows.
  void (*end)(void* context, const Progress& progress);
};

// A "." per mark: what a link without a reporter of its own uses.
const Reporter& dotReporter();
// Nothing at all, for a program whose reads have never shown dots.
const Reporter& silentReporter();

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
