// The XML parser behind the DAT files, as one small seam: the reader hands
// a file and two element callbacks; the parser streams the file through
// them. Expat stands behind it on every platform that has it; a system
// parser (XmlLite on Windows) can take its place without the DAT reader
// changing.
//
// Whatever the parser, a file is refused rather than followed when it
// declares entities (the way to blow a small file up to gigabytes) or has an
// external entity, nests deeper than the limit, or has a single attribute
// longer than the limit. A document type declaration is allowed (real DAT
// files carry one) but never fetched: the programs make no network access.
#pragma once

#include <cstdint>
#include <string>

namespace dumpcheck {

struct XmlElementCallbacks {
  void* context = nullptr;
  // attributes: name, value, name, value, ..., then null. Returning false
  // stops the parse; reason says why.
  bool (*start)(void* context, const char* name, const char** attributes, std::string& reason) = nullptr;
  bool (*end)(void* context, const char* name, std::string& reason) = nullptr;
};

struct XmlLimits {
  int maxDepth = 16;
  std::size_t maxAttributeLength = 4096;
  // The whole-file limit, far above the largest DAT in use (tens of MB).
  std::uint64_t maxFileSize = std::uint64_t{256} << 20;
  // Input the parser may hold unparsed at once: one tag or run of text
  // longer than this is refused instead of being buffered without end.
  std::size_t maxPendingInput = 1 << 20;
};

struct XmlFailure {
  std::uint64_t line = 0;  // 1-based, 0 when the file itself could not be read
  std::string reason;
};

// Streams the file through the callbacks. False with the line and reason of
// the first fault: the file cannot be read, is not well-formed XML, breaks a
// limit, or a callback refused.
bool streamXmlFile(const std::string& path, const XmlElementCallbacks& callbacks,
                   const XmlLimits& limits, XmlFailure& failure);

}  // namespace dumpcheck
