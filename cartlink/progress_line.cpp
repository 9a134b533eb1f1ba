/*
 * Turns progress events into a one-line status report. On a terminal, begin and each mark redraw
 * the line in place after a carriage return; otherwise only the end writes the line, once.
 * progressLineReporter wraps a ProgressLine as a Reporter whose plain text and flushes pass
 * straight to the line's out reporter, or to the silent one when out is null. formatProgressLine
 * builds the line from phase, percent, kilobytes, rate and time left.
 */
#include "cartlink/progress_line.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace cartlink {
namespace {

constexpr std::uint64_t kKb = 1024;

const char* phaseWord(Phase phase) {
  switch (phase) {
    case Phase::Read: return "Reading";
    case Phase::Compare: return "Comparing";
    case Phase::Verify: return "Verifying";
    case Phase::Erase: return "Erasing";
    case Phase::Program: return "Programming";
  }
  return "";
}

ProgressLine& lineOf(void* context) { return *static_cast<ProgressLine*>(context); }

const Reporter& outOf(const ProgressLine& line) {
  return line.out != nullptr ? *line.out : silentReporter();
}

void passText(void* context, std::string_view text) {
  const Reporter& out = outOf(lineOf(context));
  out.text(out.context, text);
}

void passFlush(void* context) { flushReport(outOf(lineOf(context))); }

void draw(ProgressLine& line, const Progress& progress) {
  const std::string text = formatProgressLine(progress);
  std::string padding;
  // Spaces blank what is left of a longer earlier line: drawn 60 wide, now 55, gives 5 spaces.
  if (text.size() < line.drawnWidth) padding.assign(line.drawnWidth - text.size(), ' ');
  reportNow(outOf(line), "\r%s%s", text.c_str(), padding.c_str());
  line.drawnWidth = text.size();
}

void onBegin(void* context, const Progress& progress) {
  ProgressLine& line = lineOf(context);
  // A new phase starts with nothing drawn, so its first line gets no padding.
  line.drawnWidth = 0;
  if (line.terminal) draw(line, progress);
}

void onMark(void* context, const Progress& progress) {
  ProgressLine& line = lineOf(context);
  if (line.terminal) draw(line, progress);
}

void onEnd(void* context, const Progress& progress) {
  ProgressLine& line = lineOf(context);
  const Reporter& out = outOf(line);
  if (line.terminal) {
    draw(line, progress);
  } else {
    report(out, "%s", formatProgressLine(progress).c_str());
  }
  // The newline is written after the final line, drawn or not.
  if (line.endsLine) report(out, "\n");
  flushReport(out);
}

}  // namespace

std::string formatProgressLine(const Progress& progress) {
  const std::uint64_t total = progress.totalBytes;
  // Clamping keeps the percent at 100 or below and keeps total - done from wrapping below zero.
  const std::uint64_t done = progress.doneBytes < total ? progress.doneBytes : total;
  // An empty job counts as complete instead of dividing by zero.
  const unsigned percent = total == 0 ? 100u : static_cast<unsigned>(done * 100 / total);
  char rate[32] = "-- KB/s";
  char left[32] = "-:-- left";
  // A finished job shows 0:00 even when no rate can be worked out.
  if (done == total) {
    std::snprintf(left, sizeof left, "0:00 left");
  }
  if (done > 0 && progress.elapsedMs > 0) {
    // Bytes per millisecond are kilobytes per second within 2.4 %; the
    // exact figure costs nothing.
    const std::uint64_t bytesPerSecond = done * 1000 / progress.elapsedMs;
    std::snprintf(rate, sizeof rate, "%llu KB/s", static_cast<unsigned long long>(bytesPerSecond / kKb));
    // The rate is zero when done x 1000 < elapsedMs, and it divides below.
    if (bytesPerSecond > 0) {
      // Rounded up, so time left never shows 0:00 early: 10000 bytes left at 3000 B/s gives 4 s.
      const std::uint64_t seconds = ((total - done) + bytesPerSecond - 1) / bytesPerSecond;
      std::snprintf(left, sizeof left, "%llu:%02llu left", static_cast<unsigned long long>(seconds / 60),
                    static_cast<unsigned long long>(seconds % 60));
    }
  }
  char text[160];
  std::snprintf(text, sizeof text, "%-11s %3u%%  %llu/%llu KB  %s  %s", phaseWord(progress.phase), percent,
                static_cast<unsigned long long>(done / kKb), static_cast<unsigned long long>(total / kKb), rate,
                left);
  return text;
}

Reporter progressLineReporter(ProgressLine& line) {
  return Reporter{.context = &line, .text = passText, .flush = passFlush, .begin = onBegin, .mark = onMark,
                  .end = onEnd};
}

bool stdoutIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(fileno(stdout)) != 0;
#endif
}

}  // namespace cartlink
