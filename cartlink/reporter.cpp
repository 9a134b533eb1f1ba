/*
 * Formats printf-style text and hands it to a reporter's text call, using the link's reporter or a
 * silent one when the link has none. It also turns a phase's begin, marks and end into Progress
 * values for the reporter's begin, mark and end calls. beginPhase reads the start time from the
 * link's clock, and each later call measures elapsed time from that start, so markPhase and
 * endPhase need the PhaseReport that beginPhase returned and a link that is still alive.
 */
#include "cartlink/reporter.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "cartlink/cartlink.h"

namespace cartlink {
namespace {

void noText(void*, std::string_view) {}
void noFlush(void*) {}
void noProgress(void*, const Progress&) {}

// Every call does nothing, so callers can invoke a reporter's functions without checking any of
// them for null.
const Reporter kSilent = {
    .context = nullptr, .text = noText, .flush = noFlush, .begin = noProgress, .mark = noProgress,
    .end = noProgress};

// The finished text, byte for byte what printf would have written: the
// length vsnprintf gives keeps a "%c" of a zero byte.
std::string formatted(const char* format, std::va_list args) {
  std::va_list again;
  // vsnprintf uses up args, so a copy is kept for the second pass that runs when the text does not
  // fit.
  va_copy(again, args);
  char small[256];
  const int length = std::vsnprintf(small, sizeof small, format, args);
  std::string text;
  // A format error gives an empty text, never a partial one.
  if (length < 0) {
    va_end(again);
    return text;
  }
  // Texts of up to 255 bytes fit the stack buffer in one pass; assigning by length rather than as
  // a C string keeps embedded zero bytes.
  if (static_cast<std::size_t>(length) < sizeof small) {
    text.assign(small, static_cast<std::size_t>(length));
  } else {
    // One extra byte for the terminator vsnprintf writes, cut off afterwards: a 1030-byte text is
    // written into 1031 bytes and trimmed to 1030.
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  return text;
}

Progress progressOf(PhaseReport& report) {
  return Progress{.phase = report.phase,
                  .doneBytes = report.doneBytes,
                  .totalBytes = report.totalBytes,
                  .elapsedMs = ticksMs(*report.link) - report.startMs};
}

}  // namespace

const Reporter& silentReporter() { return kSilent; }

const Reporter& reporterOf(const DeviceLink& link) {
  return link.reporter != nullptr ? *link.reporter : kSilent;
}

namespace {

// The four printf-like entry points differ only in the reporter they find
// and whether the text is pushed out at once.
void reportFormatted(const Reporter& reporter, bool now, const char* format, std::va_list args) {
  reporter.text(reporter.context, formatted(format, args));
  if (now) reporter.flush(reporter.context);
}

}  // namespace

void report(const Reporter& reporter, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  reportFormatted(reporter, false, format, args);
  va_end(args);
}

void report(const DeviceLink& link, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  reportFormatted(reporterOf(link), false, format, args);
  va_end(args);
}

void reportNow(const Reporter& reporter, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  reportFormatted(reporter, true, format, args);
  va_end(args);
}

void reportNow(const DeviceLink& link, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  reportFormatted(reporterOf(link), true, format, args);
  va_end(args);
}

void reportText(const Reporter& reporter, std::string_view text) { reporter.text(reporter.context, text); }

void reportText(const DeviceLink& link, std::string_view text) { reportText(reporterOf(link), text); }

void flushReport(const Reporter& reporter) { reporter.flush(reporter.context); }

PhaseReport beginPhase(DeviceLink& link, Phase phase, std::uint64_t totalBytes) {
  PhaseReport report{.link = &link, .phase = phase, .totalBytes = totalBytes, .doneBytes = 0,
                     .startMs = ticksMs(link)};
  const Reporter& reporter = reporterOf(link);
  reporter.begin(reporter.context, progressOf(report));
  return report;
}

void markPhase(PhaseReport& report, std::uint64_t doneBytes) {
  // The count is stored rather than added, so callers pass the running total.
  report.doneBytes = doneBytes;
  const Reporter& reporter = reporterOf(*report.link);
  reporter.mark(reporter.context, progressOf(report));
}

void endPhase(PhaseReport& report) {
  const Reporter& reporter = reporterOf(*report.link);
  reporter.end(reporter.context, progressOf(report));
}

void endPhase(PhaseReport& report, std::uint64_t totalBytes) {
  // The new total replaces the old one before the end call, so a phase begun at 2048 bytes that
  // found 1024 ends reporting 1024.
  report.totalBytes = totalBytes;
  endPhase(report);
}

}  // namespace cartlink
