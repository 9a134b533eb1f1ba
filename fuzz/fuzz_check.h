// What the fuzz targets hold the code under test to besides "no crash and
// no sanitizer report": a promise of its header that an input breaks aborts
// the run with the promise on stderr, so libFuzzer keeps that input as a
// finding and the corpus replay fails on it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzzing {

inline void expectThat(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "fuzz: broken promise: %s\n", promise);
  std::abort();
}

}  // namespace fuzzing
