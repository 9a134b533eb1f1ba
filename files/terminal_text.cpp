#include "files/terminal_text.h"

#include <cstdint>
#include <cstdio>

namespace files {
namespace {

// C0 controls end at 0x1F; DEL is 0x7F; C1 controls are U+0080 to U+009F.
constexpr std::uint32_t kFirstPrintable = 0x20;
constexpr std::uint32_t kDelete = 0x7F;
constexpr std::uint32_t kLastC1 = 0x9F;
// UTF-8 (RFC 3629): the smallest code point each sequence length may carry,
// the surrogates that are never encoded, and the last code point.
constexpr std::uint32_t kMinTwoByte = 0x80;
constexpr std::uint32_t kMinThreeByte = 0x800;
constexpr std::uint32_t kMinFourByte = 0x10000;
constexpr std::uint32_t kFirstSurrogate = 0xD800;
constexpr std::uint32_t kLastSurrogate = 0xDFFF;
constexpr std::uint32_t kLastCodePoint = 0x10FFFF;

void escapeByte(std::string& out, unsigned char byte) {
  char piece[5];
  std::snprintf(piece, sizeof piece, "\\x%02X", byte);
  out += piece;
}

// The length of the valid UTF-8 sequence of a printable character that
// starts at i, or 0.
std::size_t printableSequence(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  std::uint32_t code = 0;
  std::uint32_t least = 0;
  if (lead >= 0xC0 && lead <= 0xDF) {
    length = 2, code = lead & 0x1Fu, least = kMinTwoByte;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0Fu, least = kMinThreeByte;
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    length = 4, code = lead & 0x07u, least = kMinFourByte;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (next & 0x3Fu);
  }
  if (code < least || code > kLastCodePoint) return 0;
  if (code >= kFirstSurrogate && code <= kLastSurrogate) return 0;
  if (code <= kLastC1) return 0;
  return length;
}

}  // namespace

std::string terminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < kMinTwoByte) {
      if (byte < kFirstPrintable || byte == kDelete) {
        escapeByte(out, byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    const std::size_t length = printableSequence(text, i);
    if (length == 0) {
      escapeByte(out, byte);
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace files
