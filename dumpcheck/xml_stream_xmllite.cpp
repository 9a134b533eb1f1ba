// The DAT files' parser on Windows: the system's XmlLite (xmllite.dll, part
// of every Windows since XP SP3), loaded from the system folder at run time,
// as MinGW has neither expat nor an import library for XmlLite.
//
// XmlLite is told to refuse any document type declaration, so it never reads
// a DTD nor expands an entity. The declaration that real DAT files carry is
// handled before XmlLite sees it: the prolog is read here, an entity
// declaration inside it refused, and the declaration itself turned into
// blanks (line ends kept, so the lines XmlLite counts stay right).
#include <windows.h>
#include <xmllite.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "dumpcheck/xml_stream.h"
#include "platform/windows_text.h"

namespace dumpcheck {
namespace {

constexpr std::size_t kPieceSize = 64 * 1024;

// IXmlReader's interface id, from xmllite.h.
constexpr GUID kIXmlReaderId = {0x7279fc81, 0x709d, 0x4095, {0xb6, 0x3d, 0x69, 0xfe, 0x4b, 0x0d, 0x90, 0x30}};
constexpr GUID kIUnknownId = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kISequentialStreamId = {0x0c733a30, 0x2a1c, 0x11ce, {0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77, 0x3d}};

using CreateXmlReaderFunction = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);

// Loaded once for the process; never from the program's or the current
// folder, so a planted xmllite.dll is not used.
CreateXmlReaderFunction createXmlReaderFunction() {
  static const CreateXmlReaderFunction function = [] {
    HMODULE library = LoadLibraryExW(L"xmllite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) return CreateXmlReaderFunction{};
    return reinterpret_cast<CreateXmlReaderFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, "CreateXmlReader")));
  }();
  return function;
}

struct FileStream;

// The stream XmlLite reads from, as COM lays an ISequentialStream out: a
// table of functions first, then our fields. It lives on the parse's stack
// and outlives the reader, so the reference count is only kept for form.
struct SequentialStreamTable {
  HRESULT(STDMETHODCALLTYPE* queryInterface)(FileStream*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* addRef)(FileStream*);
  ULONG(STDMETHODCALLTYPE* release)(FileStream*);
  HRESULT(STDMETHODCALLTYPE* read)(FileStream*, void*, ULONG, ULONG*);
  HRESULT(STDMETHODCALLTYPE* write)(FileStream*, const void*, ULONG, ULONG*);
};

struct FileStream {
  const SequentialStreamTable* table = nullptr;
  HANDLE file = INVALID_HANDLE_VALUE;
  // The prolog, read ahead and with its document type blanked, served
  // before the rest of the file.
  std::vector<char> head;
  std::size_t headServed = 0;
  // Bytes handed to XmlLite in all, and as of the last node it returned:
  // the difference is what it holds of one unfinished node.
  std::uint64_t delivered = 0;
  std::uint64_t deliveredAtNode = 0;
  std::uint64_t maxPending = 0;
  bool tooLong = false;
  DWORD readError = ERROR_SUCCESS;
};

HRESULT STDMETHODCALLTYPE streamQueryInterface(FileStream* stream, REFIID id, void** object) {
  if (IsEqualGUID(id, kIUnknownId) || IsEqualGUID(id, kISequentialStreamId)) {
    *object = stream;
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE streamAddRef(FileStream*) { return 1; }
ULONG STDMETHODCALLTYPE streamRelease(FileStream*) { return 1; }

HRESULT STDMETHODCALLTYPE streamRead(FileStream* s, void* buffer, ULONG size, ULONG* read) {
  ULONG got = 0;
  if (s->delivered - s->deliveredAtNode > s->maxPending) {
    s->tooLong = true;
    if (read != nullptr) *read = 0;
    return E_FAIL;
  }
  if (s->headServed < s->head.size()) {
    const std::size_t left = s->head.size() - s->headServed;
    got = static_cast<ULONG>(left < size ? left : size);
    std::memcpy(buffer, s->head.data() + s->headServed, got);
    s->headServed += got;
  } else if (!ReadFile(s->file, buffer, size, &got, nullptr)) {
    s->readError = GetLastError();
    if (read != nullptr) *read = 0;
    return E_FAIL;
  }
  s->delivered += got;
  if (read != nullptr) *read = got;
  return got < size ? S_FALSE : S_OK;
}

HRESULT STDMETHODCALLTYPE streamWrite(FileStream*, const void*, ULONG, ULONG*) { return E_NOTIMPL; }

constexpr SequentialStreamTable kFileStreamTable = {streamQueryInterface, streamAddRef, streamRelease,
                                                    streamRead, streamWrite};

std::uint64_t lineAt(const std::vector<char>& text, std::size_t position) {
  std::uint64_t line = 1;
  for (std::size_t i = 0; i < position && i < text.size(); ++i)
    if (text[i] == '\n') ++line;
  return line;
}

bool startsWith(const std::vector<char>& text, std::size_t at, const char* word) {
  const std::size_t length = std::strlen(word);
  return at + length <= text.size() && std::memcmp(text.data() + at, word, length) == 0;
}

// Index just past the first `end` at or after `at`, or npos.
std::size_t pastNext(const std::vector<char>& text, std::size_t at, const char* end) {
  const std::size_t length = std::strlen(end);
  for (std::size_t i = at; i + length <= text.size(); ++i)
    if (std::memcmp(text.data() + i, end, length) == 0) return i + length;
  return std::string::npos;
}

enum class Prolog { Complete, NeedMore, Refused };

// Walks the prolog (declaration, comments, processing instructions, the
// document type) up to the root element's "<". The document type's bytes
// become blanks; an entity declaration in it is refused.
Prolog blankDocumentType(std::vector<char>& text, XmlFailure& failure) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    if (startsWith(text, i, "<?")) {
      i = pastNext(text, i + 2, "?>");
    } else if (startsWith(text, i, "<!--")) {
      i = pastNext(text, i + 4, "-->");
    } else if (startsWith(text, i, "<!DOCTYPE")) {
      const std::size_t start = i;
      char quote = 0;
      bool subset = false;
      std::size_t end = std::string::npos;
      for (std::size_t j = i + 9; j < text.size(); ++j) {
        const char c = text[j];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (subset && startsWith(text, j, "<!--")) {
          const std::size_t past = pastNext(text, j + 4, "-->");
          if (past == std::string::npos) break;
          j = past - 1;
        } else if (subset && startsWith(text, j, "<!ENTITY")) {
          std::size_t nameStart = j + 8;
          while (nameStart < text.size() && (text[nameStart] == ' ' || text[nameStart] == '\t' ||
                                             text[nameStart] == '\r' || text[nameStart] == '\n' ||
                                             text[nameStart] == '%'))
            ++nameStart;
          std::size_t nameEnd = nameStart;
          while (nameEnd < text.size() && std::strchr(" \t\r\n\"'>", text[nameEnd]) == nullptr) ++nameEnd;
          failure = {lineAt(text, j), "entity declaration '" +
                                          std::string(text.data() + nameStart, nameEnd - nameStart) +
                                          "' not accepted"};
          return Prolog::Refused;
        } else if (c == '[') {
          subset = true;
        } else if (c == ']') {
          subset = false;
        } else if (c == '>' && !subset) {
          end = j + 1;
          break;
        }
      }
      if (end == std::string::npos) return Prolog::NeedMore;
      for (std::size_t j = start; j < end; ++j)
        if (text[j] != '\n' && text[j] != '\r') text[j] = ' ';
      i = end;
    } else {
      return Prolog::Complete;
    }
    if (i == std::string::npos) return Prolog::NeedMore;
  }
  return Prolog::NeedMore;
}

std::string xmlLiteErrorText(HRESULT result) {
  switch (static_cast<unsigned long>(result)) {
    case MX_E_INPUTEND:
      return "unclosed token";
    case WC_E_ELEMENTMATCH:
      return "mismatched tag";
    case WC_E_ROOTELEMENT:
    case WC_E_SYNTAX:
      return "syntax error";
    case WC_E_UNDECLAREDENTITY:
      return "undefined entity";
    case WC_E_DTDPROHIBITED:
      return "document type declaration not accepted";
    default: {
      char code[32];
      std::snprintf(code, sizeof code, "XML error 0x%08lx", static_cast<unsigned long>(result));
      return code;
    }
  }
}

std::string utf8(const WCHAR* text, UINT length) {
  return platform::narrow(std::wstring(text, length));
}

struct HandleOwner {
  HANDLE handle;
  ~HandleOwner() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

struct ReaderOwner {
  IXmlReader* reader = nullptr;
  ~ReaderOwner() {
    if (reader != nullptr) reader->Release();
  }
};

}  // namespace

bool streamXmlFile(const std::string& path, const XmlElementCallbacks& callbacks,
                   const XmlLimits& limits, XmlFailure& failure) {
  const std::wstring wide = platform::widePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    failure = {0, "not a regular file"};
    return false;
  }
  HandleOwner file{CreateFileW(wide.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) {
    failure = {0, std::strerror(platform::errnoFromWindows(GetLastError()))};
    return false;
  }
  LARGE_INTEGER size{};
  if (GetFileType(file.handle) != FILE_TYPE_DISK || !GetFileSizeEx(file.handle, &size)) {
    failure = {0, "not a regular file"};
    return false;
  }
  if (static_cast<std::uint64_t>(size.QuadPart) > limits.maxFileSize) {
    failure = {0, "larger than " + std::to_string(limits.maxFileSize >> 20) + " MB"};
    return false;
  }

  FileStream stream;
  stream.table = &kFileStreamTable;
  stream.file = file.handle;
  stream.maxPending = limits.maxPendingInput + kPieceSize;
  // The prolog is read whole before XmlLite starts; it is short in any real
  // file, and its reading stops at the pending-input limit like any markup.
  for (;;) {
    const std::size_t held = stream.head.size();
    stream.head.resize(held + kPieceSize);
    DWORD got = 0;
    if (!ReadFile(file.handle, stream.head.data() + held, kPieceSize, &got, nullptr)) {
      failure = {0, std::strerror(platform::errnoFromWindows(GetLastError()))};
      return false;
    }
    stream.head.resize(held + got);
    const Prolog prolog = blankDocumentType(stream.head, failure);
    if (prolog == Prolog::Refused) return false;
    if (prolog == Prolog::Complete || got == 0 || stream.head.size() > limits.maxPendingInput) break;
  }

  const CreateXmlReaderFunction create = createXmlReaderFunction();
  if (create == nullptr) {
    failure = {0, "the system's XML reader (xmllite.dll) could not be loaded"};
    return false;
  }
  ReaderOwner owner;
  if (FAILED(create(kIXmlReaderId, reinterpret_cast<void**>(&owner.reader), nullptr)) ||
      owner.reader == nullptr) {
    failure = {0, "out of memory"};
    return false;
  }
  IXmlReader& reader = *owner.reader;
  reader.SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit);
  reader.SetProperty(XmlReaderProperty_XmlResolver, 0);
  if (FAILED(reader.SetInput(reinterpret_cast<IUnknown*>(&stream)))) {
    failure = {0, "the XML reader refused its input"};
    return false;
  }

  auto currentLine = [&reader] {
    UINT line = 0;
    return reader.GetLineNumber(&line) == S_OK && line > 0 ? std::uint64_t{line} : std::uint64_t{1};
  };
  int depth = 0;
  bool sawRoot = false;
  std::string reason;
  std::vector<std::string> attributeText;
  std::vector<const char*> attributePointers;
  for (;;) {
    XmlNodeType type = XmlNodeType_None;
    const HRESULT result = reader.Read(&type);
    if (result == S_FALSE) break;
    if (FAILED(result)) {
      if (stream.tooLong) {
        failure = {currentLine(), "a single piece of markup longer than " +
                                      std::to_string(limits.maxPendingInput >> 10) + " KB"};
      } else if (!sawRoot && static_cast<unsigned long>(result) == MX_E_INPUTEND) {
        failure = {currentLine(), "no element found"};
      } else if (stream.readError != ERROR_SUCCESS) {
        failure = {currentLine(), std::strerror(platform::errnoFromWindows(stream.readError))};
      } else {
        failure = {currentLine(), xmlLiteErrorText(result)};
      }
      return false;
    }
    stream.deliveredAtNode = stream.delivered;
    if (type == XmlNodeType_Element) {
      sawRoot = true;
      const WCHAR* name = nullptr;
      UINT nameLength = 0;
      reader.GetQualifiedName(&name, &nameLength);
      const std::string elementName = utf8(name, nameLength);
      const bool empty = reader.IsEmptyElement() != FALSE;
      const std::uint64_t line = currentLine();
      if (++depth > limits.maxDepth) {
        failure = {line, "elements nested deeper than " + std::to_string(limits.maxDepth)};
        return false;
      }
      attributeText.clear();
      for (HRESULT more = reader.MoveToFirstAttribute(); more == S_OK; more = reader.MoveToNextAttribute()) {
        const WCHAR* attributeName = nullptr;
        const WCHAR* value = nullptr;
        UINT attributeNameLength = 0, valueLength = 0;
        reader.GetQualifiedName(&attributeName, &attributeNameLength);
        reader.GetValue(&value, &valueLength);
        attributeText.push_back(utf8(attributeName, attributeNameLength));
        attributeText.push_back(utf8(value, valueLength));
        if (attributeText.back().size() > limits.maxAttributeLength) {
          failure = {line, "attribute " + attributeText[attributeText.size() - 2] + " longer than " +
                               std::to_string(limits.maxAttributeLength) + " characters"};
          return false;
        }
      }
      reader.MoveToElement();
      attributePointers.clear();
      for (const std::string& text : attributeText) attributePointers.push_back(text.c_str());
      attributePointers.push_back(nullptr);
      if (!callbacks.start(callbacks.context, elementName.c_str(), attributePointers.data(), reason)) {
        failure = {line, reason};
        return false;
      }
      if (empty) {
        --depth;
        if (!callbacks.end(callbacks.context, elementName.c_str(), reason)) {
          failure = {line, reason};
          return false;
        }
      }
    } else if (type == XmlNodeType_EndElement) {
      const WCHAR* name = nullptr;
      UINT nameLength = 0;
      reader.GetQualifiedName(&name, &nameLength);
      --depth;
      if (!callbacks.end(callbacks.context, utf8(name, nameLength).c_str(), reason)) {
        failure = {currentLine(), reason};
        return false;
      }
    }
  }
  if (!sawRoot) {
    failure = {currentLine(), "no element found"};
    return false;
  }
  if (depth != 0) {
    failure = {currentLine(), "unclosed token"};
    return false;
  }
  return true;
}

}  // namespace dumpcheck
