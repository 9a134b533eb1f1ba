/*
 * Runs the cartsim tool, which creates, inspects, exports from and sets faults on virtual
 * cartridge files, and writes demo ROM images. runCartsim picks a command from the second argument
 * and hands the rest, through an Args cursor, to one cmd function; each takes FILE first, then
 * loops over its options, checks them all, and only then loads, changes and saves the cartridge. A
 * command returns no value on success or a Failure holding a message and an exit status, which
 * runCartsim prints to the error stream and returns. The helpers turn numbers, sizes, CRCs,
 * statuses and signals into the texts that show and fault print.
 */
#include "virtual_programmer/cartsim.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

#include "files/input_file.h"
#include "files/output_file.h"
#include "files/terminal_text.h"
#include "platform/status.h"
#include "platform/stop_signal.h"
#include "virtual_programmer/board.h"
#include "virtual_programmer/cart_file.h"
#include "virtual_programmer/cart_state.h"
#include "virtual_programmer/demo_rom.h"
#include "virtual_programmer/eeprom.h"
#include "virtual_programmer/flash_chip.h"

namespace vprog {

const char* const kCartsimHelp =
    "usage: cartsim COMMAND FILE [OPTIONS]\n"
    "\n"
    "Virtual cartridge files stand in for a board and its cartridge: run\n"
    "romwright with CARTLINK_VIRTUAL_CART=FILE.\n"
    "\n"
    "  cartsim new FILE --flash [--chip ROW|NAME] [--eeprom|--no-eeprom] [--sram KB]\n"
    "      A blank flash cartridge: flash erased (0xFF), settings EEPROM blank\n"
    "      (0xFF) unless --no-eeprom, save RAM of 0, 2, 8 or 32 KB (default 32).\n"
    "      The chip is a row of `cartsim chips` or a name from it (default 0).\n"
    "  cartsim new FILE --game ROMFILE --map lorom|hirom|exhirom [--sram KB]\n"
    "                   [--superfx-ram KB]\n"
    "      A game cartridge holding the ROM of ROMFILE (a 512-byte copier header\n"
    "      is dropped); save RAM and Super FX RAM up to 128 KB (default none).\n"
    "      New static RAM holds a fixed pseudo-random power-up pattern.\n"
    "  cartsim show FILE\n"
    "      Kind, chip, map mode, sizes and CRC-32 of each memory, the settings\n"
    "      record, faults and the protocol violations the board saw.\n"
    "  cartsim export FILE [--rom OUT] [--sram OUT] [--eeprom OUT] [--superfx-ram OUT]\n"
    "      Copies memories to plain files (--rom: the flash of a flash cartridge).\n"
    "  cartsim fault FILE [--fail-block N[:STATUS]] [--erase never|late:MS]\n"
    "                     [--no-eeprom] [--eeprom-busy] [--dirty] [--unplug-after N]\n"
    "                     [--signal-after N:INT|TERM|HUP] [--stall-after N]\n"
    "                     [--flaky RATE[:SEED]]\n"
    "                     [--clear] [--clear-violations]\n"
    "      Sets faults the board injects (combinable; --clear first removes all):\n"
    "        --fail-block N[:STATUS]  programming 1 KB block N (0-4095) fails and\n"
    "                                 answers STATUS (a number or one character;\n"
    "                                 default X)\n"
    "        --erase never|late:MS    erases never finish, or take MS ms longer\n"
    "        --no-eeprom              the settings EEPROM does not answer\n"
    "        --eeprom-busy            EEPROM write cycles never end\n"
    "        --dirty                  repeated reads of a block differ somewhat\n"
    "        --unplug-after N         the board is gone after N bytes (0: never)\n"
    "        --signal-after N:SIG     the program gets SIGINT, SIGTERM or SIGHUP once\n"
    "                                 N bytes have crossed (0: never), as from a\n"
    "                                 Ctrl-C, kill or a closed terminal\n"
    "        --stall-after N          the board stops answering after N bytes but\n"
    "                                 stays connected (0: never)\n"
    "        --flaky RATE[:SEED]      each block read has chance RATE (0 to 1, e.g.\n"
    "                                 0.01) of one changed bit; SEED (default 1)\n"
    "                                 makes every run change the same bits (rate\n"
    "                                 0: never)\n"
    "        --clear-violations       forgets the protocol violations\n"
    "  cartsim demo-rom OUT [--hirom] [--size KB] [--sram KB] [--title TEXT]\n"
    "      Writes a made-up ROM image with a valid LoROM (or HiROM) header:\n"
    "      size a power of two from 64 to 4096 KB (default 256), save RAM 0, 2,\n"
    "      8 or 32 KB (default 8).\n"
    "  cartsim chips\n"
    "      Lists the flash chips a flash cartridge can carry.\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be read, was refused or could not\n"
    "be written, 2 the command line is wrong.\n";

// Builds static RAM as it reads at power-up. It is seeded with one fixed constant, which is what
// the help text calls a fixed pattern. A size of 0 gives an empty vector, which the rest of the
// tool reads as "no such memory".
std::vector<std::uint8_t> powerUpRam(std::size_t size) {
  std::vector<std::uint8_t> ram(size);
  fillPseudoRandom(ram, 0x9E3779B9u);
  return ram;
}

namespace {

// The largest save RAM or Super FX RAM that new accepts, in KB; a flash cartridge is held to 0, 2,
// 8 or 32 later on.
constexpr std::uint32_t kMaxGameRamKb = 128;
// 8 MB of ROM plus room for a 512-byte copier header, so a headered 8 MB image can still be read
// and then have its header dropped.
constexpr std::size_t kMaxRomFile = (8u << 20) + 512;
// The number of 1 KB blocks in the flash, which gives the highest block --fail-block accepts.
constexpr std::uint32_t kFlashBlockCount = kFlashSize / 1024;

// The streams a command writes to: out for results.
struct Io {
  std::FILE* out;
  std::FILE* err;
};

// A command's failure: the message and the exit status.
struct Failure {
  int status;
  std::string message;
};

// Usage failures make runCartsim add a hint to run --help; failed ones do not.
Failure usage(const std::string& message) { return {kCartsimUsage, message}; }
Failure failed(const std::string& message) { return {kCartsimFailed, message}; }

// Decimal, or hexadecimal after 0x; digits only, no sign.
bool parseNumber(const std::string& text, std::uint64_t max, std::uint64_t& value) {
  // Leading zeros stay decimal, and "0x" on its own is read as decimal, so its 'x' makes it fail.
  // The value is written only on success.
  std::size_t i = 0;
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  // An empty text, or a prefix with no digits after it, is not a number.
  if (i >= text.size()) return false;
  std::uint64_t v = 0;
  for (; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(c)) {
      digit = static_cast<unsigned>(std::tolower(c) - 'a' + 10);
    } else {
      return false;
    }
    // Refuses a digit that would carry v past max before multiplying. With max 255: v=25 and digit
    // 6 gives (255-6)/10 = 24 < 25, so 256 is refused; digit 5 gives 250/10 = 25, so 255 passes.
    if (v > (max - digit) / base) return false;
    v = v * base + digit;
  }
  value = v;
  return true;
}

// Takes the string by value and lowers a copy, byte by byte, with the C locale routines.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The width is a minimum with zeros in front and the digits are upper case: hex(0x2E, 2) is
// "0x2E", and hex(5 * 1024, 6) is "0x001400".
std::string hex(std::uint64_t v, int digits) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%0*llX", digits, static_cast<unsigned long long>(v));
  return buffer;
}

// Eight upper-case hex digits of the memory's CRC-32.
std::string crcText(const std::vector<std::uint8_t>& memory) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%08X", crc32(memory.data(), memory.size()));
  return buffer;
}

// Whole kilobytes print as KB and anything else as bytes: 2048 gives "2 KB", 1000 gives "1000
// bytes", and 0 gives "0 KB".
std::string sizeText(std::size_t bytes) {
  if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KB";
  return std::to_string(bytes) + " bytes";
}

// Printable characters other than space get quoted before the hex value: 'X' gives "'X' (0x58)",
// while 0x07 gives just "(0x07)".
std::string statusText(std::uint8_t status) {
  std::string s;
  if (status >= 0x21 && status <= 0x7E) s = std::string("'") + static_cast<char>(status) + "' ";
  return s + "(" + hex(status, 2) + ")";
}

// The signals the signal fault raises: the ones the programs take as a
// request to stop.
struct StopSignalName {
  const char* name;  // as --signal-after takes it, without "SIG"
  int number;
};
// One table serves both ways: parseSignalAfter matches option text against the names, and
// stopSignalName turns a stored number back into its name.
constexpr StopSignalName kStopSignalNames[] = {{"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}};

// A number not in the table, such as one read from a cartridge file, prints as "signal N" and not
// as a name.
std::string stopSignalName(int number) {
  for (const StopSignalName& s : kStopSignalNames)
    if (s.number == number) return std::string("SIG") + s.name;
  return "signal " + std::to_string(number);
}

const char* mapName(MapMode mode) {
  switch (mode) {
    case MapMode::LoRom: return "LoROM";
    case MapMode::HiRom: return "HiROM";
    case MapMode::ExHiRom: return "ExHiROM";
  }
  // Reached only if mode holds a value the switch does not list.
  return "?";
}

// Finds a chip by row number, full name, part number, or a piece of the
// name that only one chip has (all without regard to case).
std::optional<int> findChip(const std::string& text) {
  // Text that parses as a number is always taken as a row and never matched against names. A row
  // at or past kChipModelCount is refused outright, without trying the names.
  std::uint64_t row = 0;
  if (parseNumber(text, 1000, row)) {
    if (row < static_cast<std::uint64_t>(kChipModelCount)) return static_cast<int>(row);
    return std::nullopt;
  }
  std::string want = lower(text);
  for (int i = 0; i < kChipModelCount; ++i) {
    std::string name = lower(kChipModels[i].name);
    std::string::size_type space = name.find(' ');
    // The part number is whatever follows the first space of the full name; a name without a space
    // counts as its own part number.
    std::string part = space == std::string::npos ? name : name.substr(space + 1);
    if (want == name || want == part) return i;
  }
  // The last try is a substring of the full name, and it must fit exactly one chip. No match, or a
  // second one, gives nullopt.
  std::optional<int> found;
  for (int i = 0; i < kChipModelCount; ++i) {
    if (lower(kChipModels[i].name).find(want) == std::string::npos) continue;
    if (found) return std::nullopt;
    found = i;
  }
  return found;
}

// One line per chip, numbered by its row, which is the number --chip takes and show prints.
std::string chipList() {
  std::string s;
  char line[128];
  for (int i = 0; i < kChipModelCount; ++i) {
    const ChipModel& chip = kChipModels[i];
    std::snprintf(line, sizeof line, "  %d  %-24s manufacturer 0x%02X, device 0x%02X, %s\n", i,
                  chip.name, chip.manufacturerId, chip.deviceId,
                  bootSectorsAtBottom(chip) ? "bottom boot" : "top boot");
    s += line;
  }
  return s;
}

// The file may be at most kMaxRomFile bytes. TooLarge maps to Invalid and the other failures to
// FileFailed, and cmdNew reports all of them the same way.
platform::Status readRomFile(const std::string& path, std::vector<std::uint8_t>& rom) {
  const files::FileRead read = files::readWholeFile(path.c_str(), kMaxRomFile, rom);
  switch (read.result) {
    case files::ReadResult::Ok:
      return platform::okStatus();
    case files::ReadResult::NotRegular:
      return platform::failure(platform::StatusCode::FileFailed, path + ": not a regular file");
    case files::ReadResult::TooLarge:
      return platform::failure(platform::StatusCode::Invalid,
                               path + ": larger than 8 MB, the most a game cartridge holds");
    case files::ReadResult::CannotOpen:
    case files::ReadResult::ReadFailed:
      break;
  }
  // An error number of 0 with a read failure is reported as the file shrinking during the read.
  return platform::failure(platform::StatusCode::FileFailed,
                           path + ": " + (read.error != 0 ? std::strerror(read.error) : "shrank while being read"));
}

// Exported memories and demo ROMs may also go into a device or a pipe.
platform::Status writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // Devices are written to, and if a stop signal comes the write is abandoned.
  return files::writeWholeFile(path.c_str(), bytes, files::Devices::Write, files::WhenStopped::Abandon);
}

// The command line of one command: FILE, then options.
struct Args {
  // A reference to runCartsim's argument vector, which outlives every command. next is the index
  // of the next argument not yet used.
  const std::vector<std::string>& all;
  std::size_t next;

  bool done() const { return next >= all.size(); }
  // Has no bounds check; every caller checks done() first.
  const std::string& take() { return all[next++]; }
};

// The value is taken as it stands, so it may start with '-', which a file name given to --title or
// --game can need.
std::optional<Failure> takeValue(Args& a, const std::string& option, std::string& value) {
  if (a.done()) return usage(option + " needs a value");
  value = a.take();
  return std::nullopt;
}

std::optional<Failure> takeNumber(Args& a, const std::string& option, std::uint64_t max,
                                  std::uint64_t& value) {
  std::string text;
  if (auto f = takeValue(a, option, text)) return f;
  if (!parseNumber(text, max, value)) {
    return usage(option + ": '" + text + "' is not a number from 0 to " + std::to_string(max));
  }
  return std::nullopt;
}

// Refuses an empty argument and one starting with '-', so that an option written in the FILE place
// is reported as a missing file and not used as a path.
std::optional<Failure> takeFile(Args& a, const char* what, std::string& path) {
  if (a.done() || a.all[a.next].empty() || a.all[a.next][0] == '-') {
    return usage(std::string("missing ") + what);
  }
  path = a.take();
  return std::nullopt;
}

// Turns loadCartFile's status into a failed() result (exit status 1). saveCart below does the same
// for saving.
std::optional<Failure> loadCart(const std::string& path, VirtualCart& cart) {
  const platform::Status loaded = loadCartFile(path, cart);
  if (!loaded.ok()) return failed(loaded.message);
  return std::nullopt;
}

std::optional<Failure> saveCart(const std::string& path, const VirtualCart& cart) {
  const platform::Status saved = saveCartFile(path, cart);
  if (!saved.ok()) return failed(saved.message);
  return std::nullopt;
}

// ---- show -----------------------------------------------------------------------

// The settings record as the flash tool reads it: a record whose byte 1 is
// 0x00 or 0xFF is absent; byte 127 always ends the name.
void printSettings(const std::vector<std::uint8_t>& eeprom, std::FILE* out) {
  // Reads bytes 0 and 1 without any check, so the caller must pass a full EEPROM image; cmdShow
  // calls this only when the EEPROM is fitted.
  std::uint8_t flags = eeprom[0];
  if (eeprom[1] == 0x00 || eeprom[1] == 0xFF) {
    std::fprintf(out, "  Settings:     none (byte 1 is %s; flags %s)\n", hex(eeprom[1], 2).c_str(),
                 hex(flags, 2).c_str());
    return;
  }
  std::string name;
  // The name runs from byte 1 up to the first zero byte. It never goes past byte 126, so byte 127
  // ends it even when no zero comes first.
  for (std::size_t i = 1; i < kEepromSize - 1 && eeprom[i] != 0; ++i) {
    std::uint8_t c = eeprom[i];
    // Backslash is doubled and other unprintable bytes become \xNN, so that the text printed
    // stands for each byte exactly and sends no control codes to the terminal.
    if (c >= 0x20 && c <= 0x7E && c != '\\') {
      name += static_cast<char>(c);
    } else if (c == '\\') {
      name += "\\\\";
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      name += esc;
    }
  }
  int sramKb = 0;
  // The top three flag bits give the save RAM size. Flags 0x70 give code 0x60, which is 8 kB, and
  // bit 0x10 makes the mode HIROM; flags 0x40 give 0 kB and the note below.
  switch (flags & 0xE0) {
    case 0x20: sramKb = 2; break;
    case 0x60: sramKb = 8; break;
    case 0xE0: sramKb = 32; break;
    default: break;
  }
  std::fprintf(out, "  Settings:     flags %s\n", hex(flags, 2).c_str());
  std::fprintf(out, "    Filename:   %s\n", name.c_str());
  std::fprintf(out, "    Mode:       %s\n", (flags & 0x10) ? "HIROM" : "LOROM");
  std::fprintf(out, "    SaveRAM:    %d kB\n", sramKb);
  std::uint8_t code = flags & 0xE0;
  if (code != 0x00 && code != 0x20 && code != 0x60 && code != 0xE0) {
    std::fprintf(out, "    (save RAM code %s is not one the flash tool writes)\n", hex(code, 2).c_str());
  }
}

// An empty memory prints as "none" and gets no CRC.
void printMemory(const char* label, const std::vector<std::uint8_t>& memory, std::FILE* out) {
  if (memory.empty()) {
    std::fprintf(out, "  %-13s none\n", label);
    return;
  }
  std::fprintf(out, "  %-13s %s, CRC-32 %s\n", label, sizeText(memory.size()).c_str(),
               crcText(memory).c_str());
}

void printFaults(const VirtualCart& cart, std::FILE* out) {
  const Faults& f = cart.faults;
  std::vector<std::string> lines;
  // A negative failingBlock means no block is set to fail. The flash address shown is the block
  // number times 1024.
  if (f.failingBlock >= 0) {
    lines.push_back("programming block " + std::to_string(f.failingBlock) + " (flash " +
                    hex(static_cast<std::uint32_t>(f.failingBlock) * 1024u, 6) +
                    ") fails with status " + statusText(f.failingBlockStatus));
  }
  if (f.erase == EraseFault::Never) lines.push_back("erases never finish");
  if (f.erase == EraseFault::Late) {
    lines.push_back("erases take " + std::to_string(f.eraseLateMs) + " ms longer than usual");
  }
  if (f.noEeprom) lines.push_back("the settings EEPROM does not answer");
  if (f.eepromStaysBusy) lines.push_back("EEPROM write cycles never end");
  if (f.dirtyContact) lines.push_back("dirty contact: repeated reads of a block differ");
  if (f.unplugAfterBytes != 0) {
    lines.push_back("the board is unplugged after " + std::to_string(f.unplugAfterBytes) + " bytes");
  }
  if (f.signalAfterBytes != 0) {
    lines.push_back("the program gets " + stopSignalName(f.signalNumber) + " after " +
                    std::to_string(f.signalAfterBytes) + " bytes");
  }
  if (f.flakyPerMillion != 0) {
    char text[96];
    std::snprintf(text, sizeof text, "flaky reads: a changed bit in %u of a million block reads (seed %u)",
                  f.flakyPerMillion, f.flakySeed);
    lines.push_back(text);
  }
  if (f.stallAfterBytes != 0) {
    lines.push_back("the board stops answering after " + std::to_string(f.stallAfterBytes) + " bytes");
  }
  // Builds the list first so that a cartridge without faults gets a single "none" line; the fired
  // count is printed either way.
  if (lines.empty()) {
    std::fprintf(out, "  Faults:       none\n");
  } else {
    std::fprintf(out, "  Faults:\n");
    for (const std::string& line : lines) std::fprintf(out, "    %s\n", line.c_str());
  }
  std::fprintf(out, "  Faults fired: %u\n", f.fired);
}

void printViolations(const VirtualCart& cart, std::FILE* out) {
  std::fprintf(out, "  Violations:   %zu\n", cart.violations.size());
  for (std::size_t i = 0; i < cart.violations.size(); ++i) {
    // A cartridge file may come from anywhere; its texts are shown, not obeyed.
    std::fprintf(out, "    %zu. %s\n", i + 1, files::terminalSafe(cart.violations[i]).c_str());
  }
}

// The last programmed byte tells at a glance how much of the flash is used.
void printFlash(const std::vector<std::uint8_t>& flash, std::FILE* out) {
  // Searches from the end for the last byte that is not 0xFF. rend() - last - 1 turns that reverse
  // iterator into a forward index: for {0x01, 0x02, 0xFF, 0xFF} last points at 0x02, rend() - last
  // is 2, and the index is 1.
  auto last = std::find_if(flash.rbegin(), flash.rend(), [](std::uint8_t b) { return b != 0xFF; });
  std::string use = last == flash.rend()
                        ? "blank"
                        : "written up to " + hex(static_cast<std::uint32_t>(flash.rend() - last - 1), 6);
  std::fprintf(out, "  %-13s %s, CRC-32 %s, %s\n", "Flash:", sizeText(flash.size()).c_str(),
               crcText(flash).c_str(), use.c_str());
}

std::optional<Failure> cmdShow(Args& a, const Io& io) {
  std::string path;
  // show takes FILE only; any further argument is a usage error.
  if (auto f = takeFile(a, "FILE", path)) return f;
  if (!a.done()) return usage("show: unexpected '" + a.all[a.next] + "'");
  VirtualCart cart;
  if (auto f = loadCart(path, cart)) return f;

  std::FILE* out = io.out;
  if (cart.kind == CartKind::Flash) {
    // A loaded cartridge's chip always has a model.
    const ChipModel& chip = *findChipModel(cart.chip.manufacturer, cart.chip.device);
    std::fprintf(out, "%s: flash cartridge\n", path.c_str());
    std::fprintf(out, "  Chip:         %s (row %d, manufacturer 0x%02X, device 0x%02X, %s)\n", chip.name,
                 static_cast<int>(&chip - kChipModels), chip.manufacturerId, chip.deviceId,
                 bootSectorsAtBottom(chip) ? "bottom boot" : "top boot");
    printFlash(cart.flash, out);
    // What the cartridge applies at power-up; LoROM without a record.
    std::fprintf(out, "  Map mode:     %s, by the settings record\n", mapName(flashCartMapMode(cart)));
    if (cart.hasEeprom) {
      printMemory("EEPROM:", cart.eeprom, out);
      printSettings(cart.eeprom, out);
    } else {
      std::fprintf(out, "  EEPROM:       not fitted\n");
    }
    printMemory("Save RAM:", cart.sram, out);
  } else {
    std::fprintf(out, "%s: game cartridge\n", path.c_str());
    std::fprintf(out, "  Map mode:     %s\n", mapName(cart.mapMode));
    printMemory("ROM:", cart.rom, out);
    printMemory("Save RAM:", cart.sram, out);
    printMemory("Super FX RAM:", cart.superFxRam, out);
  }
  printFaults(cart, out);
  printViolations(cart, out);
  return std::nullopt;
}

// ---- new ------------------------------------------------------------------------

std::optional<Failure> cmdNew(Args& a, const Io& io) {
  // Options are only gathered in the loop; each optional stays empty when its option was not
  // given. That lets the checks below tell "not given" apart from a default and refuse options
  // that belong to the other kind.
  std::string path;
  if (auto f = takeFile(a, "FILE", path)) return f;
  bool flash = false;
  std::optional<std::string> romPath, map, chip;
  std::optional<bool> eeprom;
  std::optional<std::uint64_t> sramKb, superFxKb;
  while (!a.done()) {
    std::string option = a.take();
    std::string value;
    std::uint64_t number = 0;
    if (option == "--flash") {
      flash = true;
    } else if (option == "--game") {
      if (auto f = takeValue(a, option, value)) return f;
      romPath = value;
    } else if (option == "--map") {
      if (auto f = takeValue(a, option, value)) return f;
      map = value;
    } else if (option == "--chip") {
      if (auto f = takeValue(a, option, value)) return f;
      chip = value;
    } else if (option == "--eeprom" || option == "--no-eeprom") {
      eeprom = option == "--eeprom";
    } else if (option == "--sram") {
      // Save RAM and Super FX RAM are capped at 128 KB here; the flash branch narrows save RAM
      // further.
      if (auto f = takeNumber(a, option, kMaxGameRamKb, number)) return f;
      sramKb = number;
    } else if (option == "--superfx-ram") {
      if (auto f = takeNumber(a, option, kMaxGameRamKb, number)) return f;
      superFxKb = number;
    } else {
      return usage("new: unknown option '" + option + "'");
    }
  }
  // Refuses both --flash and --game given together, and neither of them given.
  if (flash == romPath.has_value()) return usage("new: give either --flash or --game ROMFILE");

  VirtualCart cart;
  if (flash) {
    if (map || superFxKb) return usage("new --flash: --map and --superfx-ram are for game cartridges");
    cart.kind = CartKind::Flash;
    if (chip) {
      std::optional<int> row = findChip(*chip);
      if (!row) {
        std::string list = chipList();
        // chipList ends with a newline; dropping it keeps the message from ending in a blank line,
        // since runCartsim adds its own newline.
        list.pop_back();
        return usage("new: no single flash chip matches '" + *chip + "'; the chips:\n" + list);
      }
      // Without --chip the cartridge keeps FlashChipId's default codes.
      cart.chip = {kChipModels[*row].manufacturerId, kChipModels[*row].deviceId};
    }
    // A flash cartridge gets 32 KB of save RAM by default; a game cartridge gets none.
    std::uint64_t kb = sramKb.value_or(32);
    if (kb != 0 && kb != 2 && kb != 8 && kb != 32) {
      return usage("new --flash: the save RAM is 0, 2, 8 or 32 KB");
    }
    // The flash is created erased, all 0xFF, which printFlash then reports as blank.
    cart.flash.assign(kFlashSize, 0xFF);
    cart.hasEeprom = eeprom.value_or(true);
    // A blank 93C46 reads all ones.
    if (cart.hasEeprom) cart.eeprom.assign(kEepromSize, 0xFF);
    cart.sram = powerUpRam(static_cast<std::size_t>(kb) * 1024);
  } else {
    // The EEPROM vector of a game cartridge stays empty, so export --eeprom refuses it.
    if (chip || eeprom) return usage("new --game: --chip and --eeprom are for flash cartridges");
    if (!map) return usage("new --game: --map lorom|hirom|exhirom is needed");
    std::string m = lower(*map);
    if (m == "lorom") {
      cart.mapMode = MapMode::LoRom;
    } else if (m == "hirom") {
      cart.mapMode = MapMode::HiRom;
    } else if (m == "exhirom") {
      cart.mapMode = MapMode::ExHiRom;
    } else {
      return usage("new --game: unknown map mode '" + *map + "' (lorom, hirom or exhirom)");
    }
    cart.kind = CartKind::Game;
    cart.hasEeprom = false;
    if (platform::Status read = readRomFile(*romPath, cart.rom); !read.ok()) return failed(read.message);
    // A size that is 512 more than a multiple of 1 KB marks a copier header: 1 MB + 512 bytes
    // matches and loses its first 512 bytes, while an exact 1 MB does not.
    if ((cart.rom.size() & 0x3FF) == 0x200) {
      cart.rom.erase(cart.rom.begin(), cart.rom.begin() + 512);
      std::fprintf(io.out, "%s: dropped a 512-byte copier header\n", romPath->c_str());
    }
    // ExHiROM reaches 8 MB and the other modes 4 MB. The limit is checked after the header is
    // dropped, so a 4 MB image with a header still fits LoROM.
    std::size_t reach = cart.mapMode == MapMode::ExHiRom ? (8u << 20) : (4u << 20);
    // Comes after the header drop, so a file of exactly 512 bytes ends up here as empty.
    if (cart.rom.empty()) return failed(*romPath + ": empty");
    if (cart.rom.size() > reach) {
      return failed(*romPath + ": " + sizeText(cart.rom.size()) + " is more than a " +
                    mapName(cart.mapMode) + " cartridge reaches (" + sizeText(reach) + ")");
    }
    cart.sram = powerUpRam(static_cast<std::size_t>(sramKb.value_or(0)) * 1024);
    cart.superFxRam = powerUpRam(static_cast<std::size_t>(superFxKb.value_or(0)) * 1024);
  }
  // The summary below is printed only once the file has been saved.
  if (auto f = saveCart(path, cart)) return f;

  if (cart.kind == CartKind::Flash) {
    std::fprintf(io.out, "%s: new flash cartridge, %s, EEPROM %s, save RAM %zu KB\n", path.c_str(),
                 findChipModel(cart.chip.manufacturer, cart.chip.device)->name, cart.hasEeprom ? "fitted" : "not fitted",
                 cart.sram.size() / 1024);
  } else {
    std::fprintf(io.out, "%s: new %s game cartridge, ROM %s, save RAM %zu KB, Super FX RAM %zu KB\n",
                 path.c_str(), mapName(cart.mapMode), sizeText(cart.rom.size()).c_str(),
                 cart.sram.size() / 1024, cart.superFxRam.size() / 1024);
  }
  return std::nullopt;
}

// ---- export ---------------------------------------------------------------------

std::optional<Failure> cmdExport(Args& a, const Io& io) {
  std::string path;
  if (auto f = takeFile(a, "FILE", path)) return f;
  std::optional<std::string> rom, sram, eeprom, superFx;
  while (!a.done()) {
    std::string option = a.take();
    // Maps each option to the optional it fills. Giving the same option twice keeps the last path.
    std::optional<std::string>* target = option == "--rom"           ? &rom
                                         : option == "--sram"        ? &sram
                                         : option == "--eeprom"      ? &eeprom
                                         : option == "--superfx-ram" ? &superFx
                                                                     : nullptr;
    if (target == nullptr) return usage("export: unknown option '" + option + "'");
    std::string value;
    if (auto f = takeValue(a, option, value)) return f;
    *target = value;
  }
  if (!rom && !sram && !eeprom && !superFx) {
    return usage("export: name at least one of --rom, --sram, --eeprom, --superfx-ram");
  }
  VirtualCart cart;
  if (auto f = loadCart(path, cart)) return f;

  // Holds references, so the table reads the parsed paths and the loaded cartridge's memories
  // without copying them.
  struct Item {
    const std::optional<std::string>& out;
    const std::vector<std::uint8_t>& memory;
    const char* what;
  };
  bool flash = cart.kind == CartKind::Flash;
  // --rom means the flash on a flash cartridge and the ROM on a game cartridge, and the message
  // names whichever it is.
  const Item items[] = {
      {rom, flash ? cart.flash : cart.rom, flash ? "flash" : "ROM"},
      {sram, cart.sram, "save RAM"},
      {eeprom, cart.eeprom, "EEPROM"},
      {superFx, cart.superFxRam, "Super FX RAM"},
  };
  // Everything asked for must be there before any file is written.
  for (const Item& item : items) {
    if (item.out && item.memory.empty()) return failed(path + ": the cartridge has no " + item.what);
  }
  // Writes happen in table order, and a failing write returns at once, so outputs listed before it
  // are already written.
  for (const Item& item : items) {
    if (!item.out) continue;
    if (platform::Status written = writeFile(*item.out, item.memory); !written.ok()) return failed(written.message);
    std::fprintf(io.out, "%s: %zu bytes of %s\n", item.out->c_str(), item.memory.size(), item.what);
  }
  return std::nullopt;
}

// ---- fault ----------------------------------------------------------------------

// N:SIG, SIG one of INT, TERM, HUP (with or without SIG in front).
std::optional<Failure> parseSignalAfter(const std::string& text, Faults& faults) {
  // N may be 0, which cmdFault stores as "never" and which clears the signal number.
  std::string::size_type colon = text.find(':');
  std::uint64_t bytes = 0;
  if (colon == std::string::npos || !parseNumber(text.substr(0, colon), UINT64_MAX, bytes)) {
    return usage("--signal-after: N:INT, N:TERM or N:HUP, N a number of bytes");
  }
  std::string name = lower(text.substr(colon + 1));
  // "SIGTERM", "sigterm", "TERM" and "term" all match, since the text is lowered and any "sig"
  // prefix is dropped.
  if (name.rfind("sig", 0) == 0) name = name.substr(3);
  for (const StopSignalName& s : kStopSignalNames) {
    if (name != lower(s.name)) continue;
    faults.signalAfterBytes = bytes;
    faults.signalNumber = static_cast<std::uint8_t>(s.number);
    return std::nullopt;
  }
  return usage("--signal-after: the signal is INT, TERM or HUP");
}

std::optional<Failure> parseFailBlock(const std::string& text, Faults& faults) {
  std::string::size_type colon = text.find(':');
  // Without a colon, substr(0, npos) takes the whole text as the block.
  std::string blockText = text.substr(0, colon);
  std::uint64_t block = 0;
  if (!parseNumber(blockText, kFlashBlockCount - 1, block)) {
    return usage("--fail-block: the block is a number from 0 to " + std::to_string(kFlashBlockCount - 1));
  }
  std::uint8_t status = 'X';
  if (colon != std::string::npos) {
    std::string statusText = text.substr(colon + 1);
    std::uint64_t number = 0;
    // A number is tried first, so "12:7" gives status 0x07 and not the character '7'; "12:E" fails
    // as a number and gives 'E'.
    if (parseNumber(statusText, 0xFF, number)) {
      status = static_cast<std::uint8_t>(number);
    } else if (statusText.size() == 1) {
      status = static_cast<std::uint8_t>(statusText[0]);
    } else {
      return usage("--fail-block: STATUS is a number from 0 to 255 or one character");
    }
  }
  // The board's status '.' means success, so a block failing with it would not fail at all.
  if (status == '.') return usage("--fail-block: status '.' (0x2E) reports success");
  faults.failingBlock = static_cast<std::int32_t>(block);
  faults.failingBlockStatus = status;
  return std::nullopt;
}

// RATE as a decimal fraction from 0 to 1 with up to six places, then an
// optional ":SEED".
std::optional<Failure> parseFlaky(const std::string& text, Faults& faults) {
  // Every malformed RATE or SEED gives this same message.
  const Failure bad = usage("--flaky: RATE[:SEED], RATE from 0 to 1 (such as 0.01), SEED a number");
  const std::size_t colon = text.find(':');
  const std::string rate = text.substr(0, colon);
  std::uint64_t seed = 1;
  // The seed stays 1 unless a colon follows; "0.01:" with nothing after the colon is refused.
  if (colon != std::string::npos && !parseNumber(text.substr(colon + 1), UINT32_MAX, seed)) return bad;
  const std::size_t dot = rate.find('.');
  std::uint64_t whole = 0, part = 0;
  // The whole part must be 0 or 1, and an empty one, as in ".5", fails to parse and is refused.
  if (!parseNumber(rate.substr(0, dot), 1, whole)) return bad;
  std::uint64_t scale = 1000000;
  if (dot != std::string::npos) {
    const std::string digits = rate.substr(dot + 1);
    if (digits.empty() || digits.size() > 6 || !parseNumber(digits, 999999, part)) return bad;
    // Pads the fraction to six places so that it counts millionths: "0.01" reads 1 from "01" and
    // becomes 10000, one read in a hundred.
    for (std::size_t i = digits.size(); i < 6; ++i) part *= 10;
  }
  const std::uint64_t perMillion = whole * scale + part;
  // Allows at most 1000000, which is "1" or "1.000000"; "1.5" gives 1500000 and is refused.
  if (perMillion > scale) return bad;
  faults.flakyPerMillion = static_cast<std::uint32_t>(perMillion);
  faults.flakySeed = static_cast<std::uint32_t>(seed);
  return std::nullopt;
}

std::optional<Failure> cmdFault(Args& a, const Io& io) {
  std::string path;
  if (auto f = takeFile(a, "FILE", path)) return f;
  if (a.done()) return usage("fault: name at least one fault option (see cartsim --help)");

  // Options are checked in full before the file is touched; --clear goes
  // first wherever it stands.
  bool clear = false, clearViolations = false, flashOnly = false;
  // A scratch record that parseFailBlock fills; only its block and status are copied out.
  Faults set;
  std::optional<std::int32_t> failBlock;
  std::uint8_t failStatus = 'X';
  std::optional<EraseFault> erase;
  std::uint32_t lateMs = 0;
  bool noEeprom = false, busy = false, dirty = false;
  std::optional<std::uint64_t> unplug;
  // --signal-after and --flaky are parsed into whole Faults records, from which only their own
  // fields are copied after loading.
  std::optional<Faults> signal;
  std::optional<std::uint64_t> stall;
  std::optional<Faults> flaky;
  while (!a.done()) {
    std::string option = a.take();
    std::string value;
    if (option == "--fail-block") {
      if (auto f = takeValue(a, option, value)) return f;
      if (auto f = parseFailBlock(value, set)) return f;
      failBlock = set.failingBlock;
      failStatus = set.failingBlockStatus;
      // flashOnly marks the options that need a flash chip or EEPROM; --dirty and the byte-count
      // faults do not set it.
      flashOnly = true;
    } else if (option == "--erase") {
      if (auto f = takeValue(a, option, value)) return f;
      std::uint64_t ms = 0;
      if (value == "never") {
        erase = EraseFault::Never;
      } else if (value.rfind("late:", 0) == 0 && parseNumber(value.substr(5), UINT32_MAX, ms)) {
        erase = EraseFault::Late;
        lateMs = static_cast<std::uint32_t>(ms);
      } else {
        return usage("--erase: never or late:MS");
      }
      flashOnly = true;
    } else if (option == "--no-eeprom") {
      noEeprom = flashOnly = true;
    } else if (option == "--eeprom-busy") {
      busy = flashOnly = true;
    } else if (option == "--dirty") {
      dirty = true;
    } else if (option == "--unplug-after") {
      std::uint64_t n = 0;
      if (auto f = takeNumber(a, option, UINT64_MAX, n)) return f;
      unplug = n;
    } else if (option == "--signal-after") {
      if (auto f = takeValue(a, option, value)) return f;
      Faults parsed;
      if (auto f = parseSignalAfter(value, parsed)) return f;
      signal = parsed;
    } else if (option == "--stall-after") {
      std::uint64_t n = 0;
      if (auto f = takeNumber(a, option, UINT64_MAX, n)) return f;
      stall = n;
    } else if (option == "--flaky") {
      if (auto f = takeValue(a, option, value)) return f;
      Faults parsed;
      if (auto f = parseFlaky(value, parsed)) return f;
      flaky = parsed;
    } else if (option == "--clear") {
      clear = true;
    } else if (option == "--clear-violations") {
      clearViolations = true;
    } else {
      return usage("fault: unknown option '" + option + "'");
    }
  }

  VirtualCart cart;
  if (auto f = loadCart(path, cart)) return f;
  // The kind is only known after loading, so this check has to come after the options are parsed
  // and before anything is changed.
  if (flashOnly && cart.kind != CartKind::Flash) {
    return failed(path + ": a game cartridge has no flash chip and no settings EEPROM; only --dirty, "
                  "--unplug-after, --signal-after, --stall-after, --flaky and the clears apply");
  }
  Faults& f = cart.faults;
  // --clear resets to Faults{}, which also sets the fired count back to 0; the options given with
  // it are applied afterwards, whatever their place on the command line.
  if (clear) f = Faults{};
  if (failBlock) {
    f.failingBlock = *failBlock;
    f.failingBlockStatus = failStatus;
  }
  if (erase) {
    f.erase = *erase;
    // Switching to Never clears the old delay, so show never prints a stale value.
    f.eraseLateMs = *erase == EraseFault::Late ? lateMs : 0;
  }
  // These flags can only be turned on here; turning them off takes --clear.
  if (noEeprom) f.noEeprom = true;
  if (busy) f.eepromStaysBusy = true;
  if (dirty) f.dirtyContact = true;
  if (unplug) f.unplugAfterBytes = *unplug;
  if (signal) {
    f.signalAfterBytes = signal->signalAfterBytes;
    // With N = 0 the signal number is stored as 0 too, so "off" keeps no signal in the file.
    f.signalNumber = signal->signalAfterBytes != 0 ? signal->signalNumber : 0;
  }
  if (stall) f.stallAfterBytes = *stall;
  if (flaky) {
    f.flakyPerMillion = flaky->flakyPerMillion;
    // Likewise, rate 0 clears the seed.
    f.flakySeed = flaky->flakyPerMillion != 0 ? flaky->flakySeed : 0;
  }
  if (clearViolations) cart.violations.clear();
  if (auto failure = saveCart(path, cart)) return failure;

  std::fprintf(io.out, "%s:\n", path.c_str());
  printFaults(cart, io.out);
  printViolations(cart, io.out);
  return std::nullopt;
}

// ---- demo-rom -------------------------------------------------------------------

std::optional<Failure> cmdDemoRom(Args& a, const Io& io) {
  std::string path;
  // OUT comes first, like FILE in the other commands.
  if (auto f = takeFile(a, "OUT", path)) return f;
  DemoRomOptions options;
  while (!a.done()) {
    std::string option = a.take();
    std::uint64_t number = 0;
    if (option == "--hirom") {
      options.hiRom = true;
    } else if (option == "--size") {
      // Takes up to 1 << 20 KB here; makeDemoRom checks the sizes it allows, and its refusal is
      // reported as a usage error.
      if (auto f = takeNumber(a, option, 1u << 20, number)) return f;
      options.sizeKb = static_cast<std::uint32_t>(number);
    } else if (option == "--sram") {
      if (auto f = takeNumber(a, option, 1u << 20, number)) return f;
      options.sramKb = static_cast<std::uint32_t>(number);
    } else if (option == "--title") {
      if (auto f = takeValue(a, option, options.title)) return f;
    } else {
      return usage("demo-rom: unknown option '" + option + "'");
    }
  }
  std::vector<std::uint8_t> image;
  // options keeps its defaults for what was not given, so the summary line shows the size, save
  // RAM and title that were used.
  if (platform::Status made = makeDemoRom(options, image); !made.ok()) return usage("demo-rom: " + made.message);
  if (platform::Status written = writeFile(path, image); !written.ok()) return failed(written.message);
  std::fprintf(io.out, "%s: %u KB %s demo ROM \"%s\", save RAM %u KB, checksum %s\n", path.c_str(),
               options.sizeKb, options.hiRom ? "HiROM" : "LoROM", options.title.c_str(), options.sramKb,
               hex(romChecksum(image), 4).c_str());
  return std::nullopt;
}

}  // namespace

// args[0] is the program name and args[1] the command, so Args starts at index 2. Returns
// kCartsimOk, kCartsimUsage or kCartsimFailed as the exit status.
int runCartsim(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  Io io{out, err};
  if (args.size() < 2) {
    std::fprintf(err, "cartsim: missing command; run cartsim --help\n");
    return kCartsimUsage;
  }
  const std::string& command = args[1];
  // Help is asked for in place of a command; it goes to out and counts as success.
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kCartsimHelp, out);
    return kCartsimOk;
  }
  Args a{args, 2};
  std::optional<Failure> failure;
  if (command == "new") {
    failure = cmdNew(a, io);
  } else if (command == "show") {
    failure = cmdShow(a, io);
  } else if (command == "export") {
    failure = cmdExport(a, io);
  } else if (command == "fault") {
    failure = cmdFault(a, io);
  } else if (command == "demo-rom") {
    failure = cmdDemoRom(a, io);
  } else if (command == "chips") {
    if (!a.done()) {
      failure = usage("chips: unexpected '" + args[2] + "'");
    } else {
      std::fputs(chipList().c_str(), out);
    }
  } else {
    failure = usage("unknown command '" + command + "'");
  }
  if (!failure) return kCartsimOk;
  std::fprintf(err, "cartsim: %s\n", failure->message.c_str());
  // Only usage failures get the --help hint; a file that could not be read or written does not.
  if (failure->status == kCartsimUsage) std::fprintf(err, "run cartsim --help for the usage\n");
  return failure->status;
}

}  // namespace vprog
