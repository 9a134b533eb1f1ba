/*
 * Streams a DAT file through expat in 64 KB pieces and passes each element start and end to the
 * caller's callbacks. Entity declarations, external entities, deep nesting, long attributes and
 * overlong markup are refused. streamXmlFile checks the file, creates a parser whose user data is
 * a ParseState, and feeds it pieces until a read returns nothing. The handlers share that
 * ParseState: the first refusal records its line and reason and stops the parser. The failing
 * XML_Parse call then reports that reason instead of expat's own.
 */
#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "dumpcheck/xml_stream.h"

namespace dumpcheck {
namespace {

// Read a piece at a time, so that a DAT of tens of megabytes never sits in
// memory whole.
constexpr std::size_t kPieceSize = 64 * 1024;

struct ParseState {
  XML_Parser parser = nullptr;
  const XmlElementCallbacks* callbacks = nullptr;
  const XmlLimits* limits = nullptr;
  int depth = 0;
  bool refused = false;
  std::uint64_t refusedLine = 0;
  std::string reason;
};

// Only the first refusal is kept, so a later handler call cannot overwrite its line and reason.
// Stopping without resume makes the pending XML_Parse return an error.
void refuse(ParseState& s, const std::string& reason) {
  if (s.refused) return;
  s.refused = true;
  s.refusedLine = XML_GetCurrentLineNumber(s.parser);
  s.reason = reason;
  XML_StopParser(s.parser, XML_FALSE);
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& s = *static_cast<ParseState*>(data);
  if (s.refused) return;
  // The root element is depth 1, so with the default limit of 16 the seventeenth nested level is
  // refused.
  if (++s.depth > s.limits->maxDepth) {
    refuse(s, "elements nested deeper than " + std::to_string(s.limits->maxDepth));
    return;
  }
  for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
    // Lengths are counted in bytes of the value expat delivers, after its references are replaced.
    if (std::strlen(a[1]) > s.limits->maxAttributeLength) {
      refuse(s, std::string("attribute ") + a[0] + " longer than " +
                    std::to_string(s.limits->maxAttributeLength) + " characters");
      return;
    }
  }
  std::string reason;
  if (!s.callbacks->start(s.callbacks->context, name, attributes, reason)) refuse(s, reason);
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
  auto& s = *static_cast<ParseState*>(data);
  if (s.refused) return;
  --s.depth;
  std::string reason;
  if (!s.callbacks->end(s.callbacks->context, name, reason)) refuse(s, reason);
}

void XMLCALL onEntityDeclaration(void* data, const XML_Char* name, int, const XML_Char*, int,
                                 const XML_Char*, const XML_Char*, const XML_Char*,
                                 const XML_Char*) {
  // Any entity declaration is refused as soon as it is seen, so no entity is ever defined that
  // could be expanded.
  refuse(*static_cast<ParseState*>(data), std::string("entity declaration '") + name + "' not accepted");
}

// An external entity reference is refused instead of being loaded.
int XMLCALL onExternalEntity(XML_Parser parser, const XML_Char*, const XML_Char*, const XML_Char*,
                             const XML_Char*) {
  // This handler is given the parser rather than the user data, so the ParseState is fetched
  // through XML_GetUserData.
  auto& s = *static_cast<ParseState*>(XML_GetUserData(parser));
  refuse(s, "external entity not accepted");
  return XML_STATUS_ERROR;
}

struct ParserOwner {
  XML_Parser parser;
  ~ParserOwner() {
    if (parser != nullptr) XML_ParserFree(parser);
  }
};

struct FdOwner {
  int fd;
  ~FdOwner() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool streamXmlFile(const std::string& path, const XmlElementCallbacks& callbacks,
                   const XmlLimits& limits, XmlFailure& failure) {
  FdOwner file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    failure = {0, std::strerror(errno)};
    return false;
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    failure = {0, "not a regular file"};
    return false;
  }
  if (static_cast<std::uint64_t>(info.st_size) > limits.maxFileSize) {
    failure = {0, "larger than " + std::to_string(limits.maxFileSize >> 20) + " MB"};
    return false;
  }

  ParserOwner owner{XML_ParserCreate(nullptr)};
  if (owner.parser == nullptr) {
    failure = {0, "out of memory"};
    return false;
  }
  ParseState state;
  state.parser = owner.parser;
  state.callbacks = &callbacks;
  state.limits = &limits;
  XML_SetUserData(owner.parser, &state);
  XML_SetElementHandler(owner.parser, onStart, onEnd);
  XML_SetEntityDeclHandler(owner.parser, onEntityDeclaration);
  XML_SetExternalEntityRefHandler(owner.parser, onExternalEntity);
  // Parameter entities and the external DTD subset are never read.
  XML_SetParamEntityParsing(owner.parser, XML_PARAM_ENTITY_PARSING_NEVER);

  std::vector<char> piece(kPieceSize);
  for (;;) {
    ssize_t n = ::read(file.fd, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = {XML_GetCurrentLineNumber(owner.parser), std::strerror(errno)};
      return false;
    }
    // An empty final call with isFinal set lets expat report elements still open at the end of the
    // file.
    const bool last = n == 0;
    if (XML_Parse(owner.parser, piece.data(), static_cast<int>(n), last) != XML_STATUS_OK) {
      if (state.refused) {
        failure = {state.refusedLine, state.reason};
      } else {
        failure = {XML_GetCurrentLineNumber(owner.parser),
                   XML_ErrorString(XML_GetErrorCode(owner.parser))};
      }
      return false;
    }
    if (last) return true;
    int offset = 0, held = 0;
    // Expat keeps unparsed input across calls. The limit allows one piece beyond maxPendingInput,
    // since the piece just fed may sit whole in the buffer; when the context comes back null, the
    // check is skipped.
    if (XML_GetInputContext(owner.parser, &offset, &held) != nullptr &&
        static_cast<std::size_t>(held) > limits.maxPendingInput + kPieceSize) {
      failure = {XML_GetCurrentLineNumber(owner.parser),
                 "a single piece of markup longer than " +
                     std::to_string(limits.maxPendingInput >> 10) + " KB"};
      return false;
    }
  }
}

}  // namespace dumpcheck
