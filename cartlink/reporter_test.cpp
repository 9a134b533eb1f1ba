/*
 * Checks that report and reportNow hand over printf's exact bytes and that only reportNow flushes.
 * Also checks that a link without a reporter stays silent, that a record attached later gets phase
 * events timed by the link's clock, and that the progress line reporter, off a terminal, passes
 * texts on.
 */
#include "cartlink/reporter.h"

#include <gtest/gtest.h>

#include <string>

#include "cartlink/cartlink.h"
#include "cartlink/progress_line.h"
#include "cartlink/testing/recording_reporter.h"
#include "platform/testing/recording_driver.h"

namespace cartlink {
namespace {

using cartlink::testing::EventKind;
using cartlink::testing::RecordingReporter;

TEST(Report, HandsOverExactlyTheBytesPrintfWouldWrite) {
  RecordingReporter record;
  report(record.reporter, "%s %d kB%c", "Read", 64, '\n');
  // A zero byte from "%c" and a text longer than any small buffer both
  // arrive whole.
  report(record.reporter, "%c|", '\0');
  const std::string name(1000, 'n');
  report(record.reporter, "ERROR: Could not open %s\n", name.c_str());
  // The expectation is built from pieces because a string literal would end at the zero byte.
  EXPECT_EQ(record.out, std::string("Read 64 kB\n") + std::string(1, '\0') + "|ERROR: Could not open " + name + "\n");
  EXPECT_EQ(record.flushes, 0);
  reportNow(record.reporter, "Flash Erase...\n");
  EXPECT_EQ(record.flushes, 1);
}

TEST(Report, ALinkWithoutAReporterReportsNothing) {
  platform::testing::RecordingDriver fake;
  platform::testing::ManualClock time;
  const platform::Driver driver = platform::testing::recordingDriver(fake);
  const platform::Clock clock = platform::testing::manualClock(time);
  // The link starts without a reporter, so the first report and phase leave no trace in the record
  // attached below.
  DeviceLink link = makeDeviceLink(driver, clock);
  report(link, "Power Off\n");
  PhaseReport phase = beginPhase(link, Phase::Read, 1024);
  markPhase(phase, 1024);
  endPhase(phase);

  RecordingReporter record;
  record.attach(link);
  phase = beginPhase(link, Phase::Verify, 2048);
  // The manual clock moves only here, so the mark's elapsed time is exactly 1500 ms.
  time.nowMs += 1500;
  markPhase(phase, 1024);
  endPhase(phase, 1024);
  report(link, "\nGOOD\n");
  EXPECT_EQ(record.out, ".\nGOOD\n");
  ASSERT_EQ(record.events.size(), 3u);
  EXPECT_EQ(record.events[0].kind, EventKind::Begin);
  EXPECT_EQ(record.events[1].kind, EventKind::Mark);
  EXPECT_EQ(record.events[1].progress.phase, Phase::Verify);
  EXPECT_EQ(record.events[1].progress.doneBytes, 1024u);
  EXPECT_EQ(record.events[1].progress.totalBytes, 2048u);
  EXPECT_EQ(record.events[1].progress.elapsedMs, 1500u);
  // The end says how much there was after all.
  EXPECT_EQ(record.events[2].kind, EventKind::End);
  EXPECT_EQ(record.events[2].progress.totalBytes, 1024u);
}

TEST(Report, TheProgressLinePassesTextsOnAndDrawsInPlaceOfTheDots) {
  RecordingReporter out;
  // With endsLine set, the phase's end adds the line end seen after the progress line, before
  // "Checksum OK!".
  ProgressLine line{.terminal = false, .drawnWidth = 0, .endsLine = true, .out = &out.reporter};
  const Reporter reporter = progressLineReporter(line);
  reportNow(reporter, "Reading 4,096K ROM\n");
  const Progress half{.phase = Phase::Read, .doneBytes = 256 * 1024, .totalBytes = 512 * 1024, .elapsedMs = 0};
  reporter.begin(reporter.context, half);
  reporter.mark(reporter.context, half);
  const Progress whole{.phase = Phase::Read, .doneBytes = 512 * 1024, .totalBytes = 512 * 1024, .elapsedMs = 0};
  reporter.end(reporter.context, whole);
  report(reporter, "Checksum OK!\n");
  // Not a terminal: one line as the phase ends, no dots, no redraws.
  EXPECT_EQ(out.out, "Reading 4,096K ROM\n" + formatProgressLine(whole) + "\nChecksum OK!\n");
  // The progress line takes the begin, mark and end itself; none of them reaches out as an event.
  EXPECT_TRUE(out.events.empty());
  // reportNow accounts for one of the two flushes.
  EXPECT_EQ(out.flushes, 2);
}

}  // namespace
}  // namespace cartlink
