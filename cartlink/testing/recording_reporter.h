// A reporter that keeps what a run reported, for the tests of operations that
// run in the test's own process: the text as the programs would show it, and
// every progress event.
#pragma once

#include <string>
#include <vector>

#include "cartlink/cartlink.h"
#include "cartlink/reporter.h"

namespace cartlink::testing {

enum class EventKind { Begin, Mark, End };

struct ProgressEvent {
  EventKind kind;
  Progress progress;
};

struct RecordingReporter {
  // The texts in order, with a "." per mark where the programs print one.
  std::string out;
  bool dots = true;
  std::vector<ProgressEvent> events;
  int flushes = 0;
  // The reporter writing into this record; it must outlive the reporter's use.
  Reporter reporter;

  RecordingReporter();
  RecordingReporter(const RecordingReporter&) = delete;
  RecordingReporter& operator=(const RecordingReporter&) = delete;

  // What was reported since the last take, which empties the record.
  std::string take();
  // The link reports here from now on.
  void attach(DeviceLink& link) { link.reporter = &reporter; }
};

// The record a link reports to, for a test that holds only the link (or a
// session on it); the link must carry a RecordingReporter's reporter.
RecordingReporter& recordOf(const DeviceLink& link);

}  // namespace cartlink::testing
