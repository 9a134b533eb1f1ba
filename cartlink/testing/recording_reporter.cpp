/*
 * Builds a Reporter whose callbacks each cast their context back to the RecordingReporter that
 * owns it and write into its fields: text goes into out, flushes are counted, and each begin, mark
 * and end becomes an event, with a mark also adding a dot while dots is set. The constructor
 * points context at this, so a copy would report into the original.
 */
#include "cartlink/testing/recording_reporter.h"

namespace cartlink::testing {
namespace {

RecordingReporter& recordOf(void* context) { return *static_cast<RecordingReporter*>(context); }

void keepText(void* context, std::string_view text) { recordOf(context).out.append(text); }

void countFlush(void* context) { ++recordOf(context).flushes; }

void keepBegin(void* context, const Progress& progress) {
  recordOf(context).events.push_back({EventKind::Begin, progress});
}

void keepMark(void* context, const Progress& progress) {
  RecordingReporter& record = recordOf(context);
  record.events.push_back({EventKind::Mark, progress});
  if (record.dots) record.out += '.';
}

void keepEnd(void* context, const Progress& progress) {
  recordOf(context).events.push_back({EventKind::End, progress});
}

}  // namespace

RecordingReporter::RecordingReporter()
    : reporter{.context = this, .text = keepText, .flush = countFlush, .begin = keepBegin, .mark = keepMark,
               .end = keepEnd} {}

RecordingReporter& recordOf(const DeviceLink& link) {
  return *static_cast<RecordingReporter*>(link.reporter->context);
}

// Swapping leaves out empty, and clearing events and flushes means the next take covers only later
// reports.
std::string RecordingReporter::take() {
  std::string taken;
  taken.swap(out);
  events.clear();
  flushes = 0;
  return taken;
}

}  // namespace cartlink::testing
