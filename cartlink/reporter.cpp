#include "cartlink/reporter.h"

#include <cstdio>

#include "cartlink/cartlink.h"

namespace cartlink {
namespace {

void nothing(void*, const Progress&) {}

void printDot(void*, const Progress&) {
  std::printf(".");
  std::fflush(stdout);
}

const Reporter kDots = {.context = nullptr, .begin = nothing, .mark = printDot, .end = nothing};
const Reporter kSilent = {.context = nullptr, .begin = nothing, .mark = nothing, .end = nothing};

const Reporter& reporterOf(const DeviceLink& link) {
  return link.reporter != nullptr ? *link.reporter : kDots;
}

Progress progressOf(PhaseReport& report) {
  return Progress{.phase = report.phase,
                  .doneBytes = report.doneBytes,
                  .totalBytes = report.totalBytes,
                  .elapsedMs = ticksMs(*report.link) - report.startMs};
}

}  // namespace

const Reporter& dotReporter() { return kDots; }
const Reporter& silentReporter() { return kSilent; }

PhaseReport beginPhase(DeviceLink& link, Phase phase, std::uint64_t totalBytes) {
  PhaseReport report{.link = &link, .phase = phase, .totalBytes = totalBytes, .doneBytes = 0,
                     .startMs = ticksMs(link)};
  const Reporter& reporter = reporterOf(link);
  reporter.begin(reporter.context, progressOf(report));
  return report;
}

void markPhase(PhaseReport& report, std::uint64_t doneBytes) {
  report.doneBytes = doneBytes;
  const Reporter& reporter = reporterOf(*report.link);
  reporter.mark(reporter.context, progressOf(report));
}

void endPhase(PhaseReport& report) {
  const Reporter& reporter = reporterOf(*report.link);
  reporter.end(reporter.context, progressOf(report));
}

void endPhase(PhaseReport& report, std::uint64_t totalBytes) {
  report.totalBytes = totalBytes;
  endPhase(report);
}

}  // namespace cartlink
