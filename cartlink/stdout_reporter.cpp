#include "cartlink/stdout_reporter.h"

#include <cstdio>

namespace cartlink {
namespace {

void writeText(void*, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void flushText(void*) { std::fflush(stdout); }

void nothing(void*, const Progress&) {}

// Each dot is flushed: it is the user's sign that a long phase goes on.
void printDot(void*, const Progress&) {
  std::fputs(".", stdout);
  std::fflush(stdout);
}

const Reporter kDots = {.context = nullptr, .text = writeText, .flush = flushText, .begin = nothing,
                        .mark = printDot, .end = nothing};
const Reporter kText = {.context = nullptr, .text = writeText, .flush = flushText, .begin = nothing,
                        .mark = nothing, .end = nothing};

}  // namespace

const Reporter& stdoutReporter() { return kDots; }
const Reporter& stdoutTextReporter() { return kText; }

}  // namespace cartlink
