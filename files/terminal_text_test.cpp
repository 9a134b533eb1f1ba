/*
 * Checks terminalSafe against a table of inputs and their exact printed forms. Ordinary names and
 * valid UTF-8 of printable characters pass unchanged, while terminal control sequences, C1
 * controls in either encoding, and malformed or cut-short UTF-8 come out as \xNN, one escape per
 * byte.
 */
#include "files/terminal_text.h"

#include <gtest/gtest.h>

namespace files {
namespace {

TEST(TerminalSafe, KeepsPrintableTextAndShowsEverythingElseAsHex) {
  // Each row pairs an input with its exact expected output. Literals are split, as in "\xC2\x9B"
  // "6n", where a hex escape would otherwise take in the letters after it. The NUL row gives an
  // explicit length so that the embedded zero byte is kept in the string.
  const struct {
    const char* what;
    std::string text, shown;
  } cases[] = {
      {"an ordinary name", "SUPER GAME (E) [!].sfc", "SUPER GAME (E) [!].sfc"},
      {"printable ASCII, backslash and tilde", " \\~", " \\~"},
      {"UTF-8 of two, three and four bytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE"},
      {"a screen clear", "\x1B[2J\x1B[H", "\\x1B[2J\\x1B[H"},
      {"a title set ended by BEL", "\x1B]0;owned\x07", "\\x1B]0;owned\\x07"},
      {"a clipboard write", "\x1B]52;c;cm0gLXJm\x1B\\", "\\x1B]52;c;cm0gLXJm\\x1B\\"},
      {"report cursor, which makes the terminal type", "\x1B[6n", "\\x1B[6n"},
      {"NUL, line ends, tab and DEL", std::string("a\0b\n\r\t\x7F", 7), "a\\x00b\\x0A\\x0D\\x09\\x7F"},
      {"C1 controls as UTF-8 (CSI, NEL)", "\xC2\x9B" "6n\xC2\x85", "\\xC2\\x9B6n\\xC2\\x85"},
      {"C1 controls as single bytes", "\x9B" "6n\x90", "\\x9B6n\\x90"},
      {"U+00A0, the first after C1", "\xC2\xA0", "\xC2\xA0"},
      {"0xFF and a stray continuation byte", "\xFF\x80", "\\xFF\\x80"},
      {"an overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
      {"an overlong three-byte form", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
      {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"a sequence cut short, then text", "\xE2\x82" "A", "\\xE2\\x82A"},
      {"a sequence cut short at the end", "x\xF0\x9F\x8E", "x\\xF0\\x9F\\x8E"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(terminalSafe(c.text), c.shown) << c.what;
}

}  // namespace
}  // namespace files
