// Text that came from outside the program (a cartridge, the board, a
// virtual cartridge file) made safe to print on a terminal: bytes a terminal
// would act on instead of showing are shown as \xNN, so that a name read
// from a cartridge cannot clear the screen, set the window title, write to
// the clipboard or make the terminal type a reply.
#pragma once

#include <string>
#include <string_view>

namespace files {

// Printable ASCII and valid UTF-8 of printable characters are kept as they
// are, so that ordinary names print exactly. C0 controls (0x00 to 0x1F), DEL
// (0x7F), C1 controls (U+0080 to U+009F, as UTF-8) and every byte that is
// not part of valid UTF-8 (overlong forms, surrogates, beyond U+10FFFF, cut
// short) become \xNN, two upper-case hex digits per byte.
std::string terminalSafe(std::string_view text);

}  // namespace files
