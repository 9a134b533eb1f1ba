#include "virtual_programmer/cart_file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/windows_text.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>

#include "dumpcheck/hashes.h"
#include "files/input_file.h"
#include "files/output_file.h"
#include "platform/stop_signal.h"
#include "virtual_programmer/eeprom.h"
#include "virtual_programmer/flash_chip.h"

namespace vprog {
namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'C', 'A', 'R', 'T', 'S', 'I', 'M', 0x1A};
constexpr std::size_t kHeaderSize = 16;  // magic, version, content length
constexpr std::size_t kCrcSize = 4;

// Nothing legitimate comes near this (4 MB flash or 8 MB ROM plus a few
// hundred KB); it keeps a wrong path from being read into memory whole.
constexpr std::uint64_t kMaxFileSize = 64u << 20;

constexpr std::size_t kMaxRomSize = 8u << 20;
constexpr std::size_t kMaxGameRamSize = 128u << 10;
constexpr std::int32_t kFlashBlocks = static_cast<std::int32_t>(kFlashSize / 1024);

// Section tags. A new field of the cartridge gets a section of its own, so
// that files written before it still load (the section is then absent and
// the field keeps its default).
constexpr char kTagCart[] = "CART";
constexpr char kTagFlash[] = "FLSH";
constexpr char kTagEeprom[] = "EEPR";
constexpr char kTagRom[] = "ROM ";
constexpr char kTagSram[] = "SRAM";
constexpr char kTagSuperFxRam[] = "SFXR";
constexpr char kTagFaults[] = "FLTS";
constexpr char kTagViolations[] = "VIOL";
// Written only when the fault is set, so that builds from before it still
// read every file that does not use it.
constexpr char kTagStopSignal[] = "STOP";

// The cartridge section: kind, map mode, the chip's manufacturer and device
// ids, EEPROM fitted. Format 1 stored the chip as a row number instead (a
// 32-bit one between map mode and EEPROM flag).
constexpr std::size_t kCartPayloadSize = 5;
constexpr std::size_t kCartPayloadSizeFormat1 = 7;
constexpr std::uint32_t kFormatChipRow = 1;

// The chips of format 1's rows, by their ids: the board's chip list when that
// format was written, frozen so that the list may grow and change order.
constexpr FlashChipId kFormat1ChipRows[] = {
    {0x1F, 0xC8}, {0x1F, 0xC9}, {0x01, 0x55}, {0x01, 0x50}, {0x01, 0x5C},
    {0x01, 0x56}, {0x01, 0x53}, {0x01, 0x5F}, {0xDA, 0x7E}, {0x01, 0xF9},
};
constexpr std::int32_t kFormat1ChipRowCount = static_cast<std::int32_t>(std::size(kFormat1ChipRows));
constexpr std::size_t kFaultsPayloadSize = 25;
constexpr std::size_t kStopSignalPayloadSize = 9;
constexpr char kTagStall[] = "STAL";  // the stall fault, written only when set
constexpr std::size_t kStallPayloadSize = 8;
constexpr char kTagFlaky[] = "FLKY";  // the flaky read fault, written only when set
constexpr std::size_t kFlakyPayloadSize = 8;
constexpr std::uint32_t kMillion = 1000000;

// The stop signals a program takes as a request to stop, by their Linux
// numbers (signal(7)), which the file stores.
constexpr std::uint8_t kSigHup = 1;
constexpr std::uint8_t kSigInt = 2;
constexpr std::uint8_t kSigTerm = 15;
static_assert(kSigHup == SIGHUP && kSigInt == SIGINT && kSigTerm == SIGTERM);

// ---- little-endian writer ---------------------------------------------------

struct Writer {
  std::vector<std::uint8_t> bytes;

  void u8(std::uint8_t v) { bytes.push_back(v); }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void raw(const std::uint8_t* data, std::size_t size) { bytes.insert(bytes.end(), data, data + size); }
  void tag(const char* t) { raw(reinterpret_cast<const std::uint8_t*>(t), 4); }
  void patchU32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
};

// Writes a section header with a length placeholder; endSection fills it in.
std::size_t beginSection(Writer& w, const char* tag) {
  w.tag(tag);
  std::size_t at = w.bytes.size();
  w.u32(0);
  return at;
}
void endSection(Writer& w, std::size_t lengthAt) {
  w.patchU32(lengthAt, static_cast<std::uint32_t>(w.bytes.size() - lengthAt - 4));
}

void memorySection(Writer& w, const char* tag, const std::vector<std::uint8_t>& memory) {
  if (memory.empty()) return;
  std::size_t at = beginSection(w, tag);
  w.raw(memory.data(), memory.size());
  endSection(w, at);
}

// ---- bounded little-endian reader ---------------------------------------------

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;

  std::size_t left() const { return size - pos; }
  bool has(std::size_t n) const { return left() >= n; }
  std::uint8_t u8() { return data[pos++]; }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(data[pos++]) << (8 * i);
    return v;
  }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(data[pos++]) << (8 * i);
    return v;
  }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
};

bool readFlag(Reader& r, bool& flag, const char* what, std::string& error) {
  std::uint8_t v = r.u8();
  if (v > 1) {
    error = std::string("damaged: ") + what + " is " + std::to_string(v) + ", not 0 or 1";
    return false;
  }
  flag = v == 1;
  return true;
}

bool decodeCartSection(Reader& r, std::uint32_t version, VirtualCart& cart, std::string& error) {
  std::uint8_t kind = r.u8();
  std::uint8_t map = r.u8();
  if (version == kFormatChipRow) {
    const std::int32_t row = r.i32();
    // A game cartridge carries no flash chip; whatever row it stored is
    // of no account.
    if (row >= 0 && row < kFormat1ChipRowCount) {
      cart.chip = kFormat1ChipRows[row];
    } else if (kind == static_cast<std::uint8_t>(CartKind::Flash)) {
      error = "inconsistent: flash chip row " + std::to_string(row) + " is not in 0 to " +
              std::to_string(kFormat1ChipRowCount - 1);
      return false;
    }
  } else {
    cart.chip.manufacturer = r.u8();
    cart.chip.device = r.u8();
  }
  if (kind != static_cast<std::uint8_t>(CartKind::Flash) &&
      kind != static_cast<std::uint8_t>(CartKind::Game)) {
    error = "damaged: unknown cartridge kind " + std::to_string(kind);
    return false;
  }
  if (map > static_cast<std::uint8_t>(MapMode::ExHiRom)) {
    error = "damaged: unknown map mode " + std::to_string(map);
    return false;
  }
  cart.kind = static_cast<CartKind>(kind);
  cart.mapMode = static_cast<MapMode>(map);
  return readFlag(r, cart.hasEeprom, "the EEPROM-fitted flag", error);
}

bool decodeFaultsSection(Reader& r, Faults& f, std::string& error) {
  f.failingBlock = r.i32();
  f.failingBlockStatus = r.u8();
  std::uint8_t erase = r.u8();
  if (erase > static_cast<std::uint8_t>(EraseFault::Late)) {
    error = "damaged: unknown erase fault " + std::to_string(erase);
    return false;
  }
  f.erase = static_cast<EraseFault>(erase);
  f.eraseLateMs = r.u32();
  if (!readFlag(r, f.noEeprom, "the no-EEPROM fault", error)) return false;
  if (!readFlag(r, f.eepromStaysBusy, "the EEPROM-busy fault", error)) return false;
  if (!readFlag(r, f.dirtyContact, "the dirty-contact fault", error)) return false;
  f.unplugAfterBytes = r.u64();
  f.fired = r.u32();
  return true;
}

bool decodeViolationsSection(Reader& r, std::vector<std::string>& violations, std::string& error) {
  if (!r.has(4)) {
    error = "damaged: violations section too short";
    return false;
  }
  std::uint32_t count = r.u32();
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!r.has(4)) {
      error = "damaged: violation " + std::to_string(i + 1) + " is cut off";
      return false;
    }
    std::uint32_t length = r.u32();
    if (!r.has(length)) {
      error = "damaged: violation " + std::to_string(i + 1) + " is cut off";
      return false;
    }
    violations.emplace_back(reinterpret_cast<const char*>(r.data + r.pos), length);
    r.pos += length;
  }
  if (r.left() != 0) {
    error = "damaged: extra bytes after the violations";
    return false;
  }
  return true;
}

std::string sizeText(std::size_t bytes) {
  if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  // Every load and save of a cartridge file runs over its 4 MB of flash, so
  // this is the file's hot loop: the digest library's CRC-32 uses the
  // processor's carry-less multiply where there is one.
  return dumpcheck::crc32Of(data, size);
}

bool checkCart(const VirtualCart& cart, std::string& error) {
  if (cart.kind == CartKind::Flash) {
    if (cart.flash.size() != kFlashSize) {
      error = "inconsistent: the flash is " + sizeText(cart.flash.size()) +
              ", a flash cartridge has " + sizeText(kFlashSize);
      return false;
    }
    if (findChipModel(cart.chip.manufacturer, cart.chip.device) == nullptr) {
      char ids[64];
      std::snprintf(ids, sizeof ids, "manufacturer 0x%02X, device 0x%02X", cart.chip.manufacturer,
                    cart.chip.device);
      error = std::string("inconsistent: no flash chip known with ") + ids;
      return false;
    }
    std::size_t kb = cart.sram.size() / 1024;
    if (cart.sram.size() % 1024 != 0 || (kb != 0 && kb != 2 && kb != 8 && kb != 32)) {
      error = "inconsistent: the save RAM is " + sizeText(cart.sram.size()) +
              ", a flash cartridge has 0, 2, 8 or 32 KB";
      return false;
    }
    bool eepromOk = cart.eeprom.size() == kEepromSize || (!cart.hasEeprom && cart.eeprom.empty());
    if (!eepromOk) {
      error = "inconsistent: the EEPROM is " + std::to_string(cart.eeprom.size()) +
              " bytes, a fitted one has " + std::to_string(kEepromSize);
      return false;
    }
    if (!cart.rom.empty() || !cart.superFxRam.empty()) {
      error = "inconsistent: a flash cartridge has no mask ROM and no Super FX RAM";
      return false;
    }
  } else if (cart.kind == CartKind::Game) {
    if (cart.rom.empty() || cart.rom.size() > kMaxRomSize) {
      error = "inconsistent: the ROM is " + sizeText(cart.rom.size()) +
              ", a game cartridge has 1 byte to " + sizeText(kMaxRomSize);
      return false;
    }
    if (cart.sram.size() > kMaxGameRamSize || cart.superFxRam.size() > kMaxGameRamSize) {
      error = "inconsistent: save RAM and Super FX RAM are at most " + sizeText(kMaxGameRamSize);
      return false;
    }
    if (!cart.flash.empty() || !cart.eeprom.empty()) {
      error = "inconsistent: a game cartridge has no flash and no settings EEPROM";
      return false;
    }
    if (cart.mapMode != MapMode::LoRom && cart.mapMode != MapMode::HiRom &&
        cart.mapMode != MapMode::ExHiRom) {
      error = "inconsistent: unknown map mode";
      return false;
    }
  } else {
    error = "inconsistent: unknown cartridge kind";
    return false;
  }
  const Faults& f = cart.faults;
  if (f.failingBlock < -1 || f.failingBlock >= kFlashBlocks) {
    error = "inconsistent: failing block " + std::to_string(f.failingBlock) + " is not in 0 to " +
            std::to_string(kFlashBlocks - 1);
    return false;
  }
  if (f.erase != EraseFault::None && f.erase != EraseFault::Never && f.erase != EraseFault::Late) {
    error = "inconsistent: unknown erase fault";
    return false;
  }
  const bool stopSignal =
      f.signalNumber == kSigHup || f.signalNumber == kSigInt || f.signalNumber == kSigTerm;
  if (f.signalAfterBytes != 0 && !stopSignal) {
    error = "inconsistent: signal " + std::to_string(f.signalNumber) +
            " is not SIGHUP, SIGINT or SIGTERM";
    return false;
  }
  return true;
}

namespace {

// The file's size for a cartridge, so that the encoder takes its buffer
// once: grown by doubling, a 4 MB flash cartridge would be copied into a
// fresh 8 MB one on the first byte after the flash. Kept in step with
// encodeCart's sections; a size that is off costs only that copy.
std::size_t encodedSize(const VirtualCart& cart) {
  constexpr std::size_t kSectionHead = 8;  // tag and length
  auto memory = [](const std::vector<std::uint8_t>& m) {
    return m.empty() ? 0 : kSectionHead + m.size();
  };
  const Faults& f = cart.faults;
  std::size_t size = kHeaderSize + kSectionHead + kCartPayloadSize + memory(cart.flash) +
                     memory(cart.eeprom) + memory(cart.rom) + memory(cart.sram) +
                     memory(cart.superFxRam) + kSectionHead + kFaultsPayloadSize +
                     kSectionHead + 4 /* violation count */ + kCrcSize;
  if (f.signalAfterBytes != 0) size += kSectionHead + kStopSignalPayloadSize;
  if (f.stallAfterBytes != 0) size += kSectionHead + kStallPayloadSize;
  for (const std::string& v : cart.violations) size += 4 + v.size();
  return size;
}

}  // namespace

std::vector<std::uint8_t> encodeCart(const VirtualCart& cart) {
  Writer w;
  w.bytes.reserve(encodedSize(cart));
  w.raw(kMagic.data(), kMagic.size());
  w.u32(kCartFileVersion);
  w.u32(0);  // content length, filled in below

  std::size_t at = beginSection(w, kTagCart);
  w.u8(static_cast<std::uint8_t>(cart.kind));
  w.u8(static_cast<std::uint8_t>(cart.mapMode));
  w.u8(cart.chip.manufacturer);
  w.u8(cart.chip.device);
  w.u8(cart.hasEeprom ? 1 : 0);
  endSection(w, at);

  memorySection(w, kTagFlash, cart.flash);
  memorySection(w, kTagEeprom, cart.eeprom);
  memorySection(w, kTagRom, cart.rom);
  memorySection(w, kTagSram, cart.sram);
  memorySection(w, kTagSuperFxRam, cart.superFxRam);

  const Faults& f = cart.faults;
  at = beginSection(w, kTagFaults);
  w.i32(f.failingBlock);
  w.u8(f.failingBlockStatus);
  w.u8(static_cast<std::uint8_t>(f.erase));
  w.u32(f.eraseLateMs);
  w.u8(f.noEeprom ? 1 : 0);
  w.u8(f.eepromStaysBusy ? 1 : 0);
  w.u8(f.dirtyContact ? 1 : 0);
  w.u64(f.unplugAfterBytes);
  w.u32(f.fired);
  endSection(w, at);

  if (f.signalAfterBytes != 0) {
    at = beginSection(w, kTagStopSignal);
    w.u64(f.signalAfterBytes);
    w.u8(f.signalNumber);
    endSection(w, at);
  }

  // Written only when set, so that a cartridge without it stays readable by
  // tools from before this fault.
  if (f.stallAfterBytes != 0) {
    at = beginSection(w, kTagStall);
    w.u64(f.stallAfterBytes);
    endSection(w, at);
  }
  if (f.flakyPerMillion != 0) {
    at = beginSection(w, kTagFlaky);
    w.u32(f.flakyPerMillion);
    w.u32(f.flakySeed);
    endSection(w, at);
  }

  at = beginSection(w, kTagViolations);
  w.u32(static_cast<std::uint32_t>(cart.violations.size()));
  for (const std::string& v : cart.violations) {
    w.u32(static_cast<std::uint32_t>(v.size()));
    w.raw(reinterpret_cast<const std::uint8_t*>(v.data()), v.size());
  }
  endSection(w, at);

  w.patchU32(12, static_cast<std::uint32_t>(w.bytes.size() - kHeaderSize));
  w.u32(crc32(w.bytes.data(), w.bytes.size()));
  return std::move(w.bytes);
}

bool decodeCart(const std::vector<std::uint8_t>& bytes, VirtualCart& cart, std::string& error) {
  std::size_t magicPart = bytes.size() < kMagic.size() ? bytes.size() : kMagic.size();
  if (magicPart > 0 && std::memcmp(bytes.data(), kMagic.data(), magicPart) != 0) {
    error = "not a virtual cartridge file";
    return false;
  }
  if (bytes.size() < kHeaderSize + kCrcSize) {
    error = "truncated: " + std::to_string(bytes.size()) + " bytes, shorter than the file header";
    return false;
  }
  Reader head{bytes.data(), bytes.size(), kMagic.size()};
  std::uint32_t version = head.u32();
  std::uint32_t contentLength = head.u32();
  if (version > kCartFileVersion) {
    error = "written by a newer version of the tools (format " + std::to_string(version) +
            ", this build reads format " + std::to_string(kCartFileVersion) + ")";
    return false;
  }
  if (version == 0) {
    error = "damaged: format version 0";
    return false;
  }
  std::uint64_t expected = std::uint64_t{kHeaderSize} + contentLength + kCrcSize;
  if (bytes.size() < expected) {
    error = "truncated: " + std::to_string(bytes.size()) + " of " + std::to_string(expected) +
            " bytes";
    return false;
  }
  if (bytes.size() > expected) {
    error = "damaged: " + std::to_string(bytes.size() - expected) + " bytes after the end";
    return false;
  }
  std::size_t crcAt = kHeaderSize + contentLength;
  Reader crcReader{bytes.data(), bytes.size(), crcAt};
  if (crcReader.u32() != crc32(bytes.data(), crcAt)) {
    error = "damaged: CRC mismatch";
    return false;
  }

  VirtualCart out;
  std::set<std::string> seen;
  Reader r{bytes.data(), crcAt, kHeaderSize};
  while (r.left() > 0) {
    if (!r.has(8)) {
      error = "damaged: a section header is cut off";
      return false;
    }
    std::string tag(reinterpret_cast<const char*>(r.data + r.pos), 4);
    r.pos += 4;
    std::uint32_t length = r.u32();
    if (!r.has(length)) {
      error = "damaged: section \"" + tag + "\" is cut off";
      return false;
    }
    if (!seen.insert(tag).second) {
      error = "damaged: section \"" + tag + "\" appears twice";
      return false;
    }
    Reader payload{r.data + r.pos, length};
    r.pos += length;
    auto memory = [&](std::vector<std::uint8_t>& target) {
      target.assign(payload.data, payload.data + payload.size);
    };
    bool ok = true;
    if (tag == kTagCart) {
      if (length != (version == kFormatChipRow ? kCartPayloadSizeFormat1 : kCartPayloadSize)) {
        error = "damaged: cartridge section is " + std::to_string(length) + " bytes";
        return false;
      }
      ok = decodeCartSection(payload, version, out, error);
    } else if (tag == kTagFaults) {
      if (length != kFaultsPayloadSize) {
        error = "damaged: faults section is " + std::to_string(length) + " bytes";
        return false;
      }
      ok = decodeFaultsSection(payload, out.faults, error);
    } else if (tag == kTagStopSignal) {
      if (length != kStopSignalPayloadSize) {
        error = "damaged: stop signal section is " + std::to_string(length) + " bytes";
        return false;
      }
      out.faults.signalAfterBytes = payload.u64();
      out.faults.signalNumber = payload.u8();
      if (out.faults.signalAfterBytes == 0) {
        error = "damaged: stop signal section without a byte count";
        return false;
      }
    } else if (tag == kTagStall) {
      if (length != kStallPayloadSize) {
        error = "damaged: stall section is " + std::to_string(length) + " bytes";
        return false;
      }
      out.faults.stallAfterBytes = payload.u64();
    } else if (tag == kTagFlaky) {
      if (length != kFlakyPayloadSize) {
        error = "damaged: flaky read section is " + std::to_string(length) + " bytes";
        return false;
      }
      out.faults.flakyPerMillion = payload.u32();
      out.faults.flakySeed = payload.u32();
      if (out.faults.flakyPerMillion == 0 || out.faults.flakyPerMillion > kMillion) {
        error = "damaged: flaky read chance " + std::to_string(out.faults.flakyPerMillion) +
                " in a million";
        return false;
      }
    } else if (tag == kTagViolations) {
      ok = decodeViolationsSection(payload, out.violations, error);
    } else if (tag == kTagFlash) {
      memory(out.flash);
    } else if (tag == kTagEeprom) {
      memory(out.eeprom);
    } else if (tag == kTagRom) {
      memory(out.rom);
    } else if (tag == kTagSram) {
      memory(out.sram);
    } else if (tag == kTagSuperFxRam) {
      memory(out.superFxRam);
    } else {
      error = "unknown section \"" + tag + "\" (written by a newer version of the tools?)";
      return false;
    }
    if (!ok) return false;
  }
  if (seen.count(kTagCart) == 0) {
    error = "damaged: no cartridge section";
    return false;
  }
  if (!checkCart(out, error)) return false;
  cart = std::move(out);
  return true;
}

bool loadCartFile(const std::string& path, VirtualCart& cart, std::string& error) {
  std::vector<std::uint8_t> bytes;
  const files::FileRead read = files::readWholeFile(path.c_str(), kMaxFileSize, bytes);
  switch (read.result) {
    case files::ReadResult::Ok:
      break;
    case files::ReadResult::CannotOpen:
      error = read.error == ENOENT ? path + ": no such file" : path + ": " + std::strerror(read.error);
      return false;
    case files::ReadResult::NotRegular:
      error = path + ": not a regular file";
      return false;
    case files::ReadResult::TooLarge:
      error = path + ": not a virtual cartridge file (" + std::to_string(read.size) +
              " bytes, far too long)";
      return false;
    case files::ReadResult::ReadFailed:
      error = path + ": " + (read.error != 0 ? std::strerror(read.error) : "shrank while being read");
      return false;
  }
  std::string why;
  if (!decodeCart(bytes, cart, why)) {
    error = path + ": " + why;
    return false;
  }
  return true;
}

bool saveCartFile(const std::string& path, const VirtualCart& cart, std::string& error) {
  std::string why;
  if (!checkCart(cart, why)) {
    error = path + ": not saved, " + why;
    return false;
  }
  return files::writeWholeFile(path.c_str(), encodeCart(cart), files::Devices::Refuse,
                             files::WhenStopped::Commit, error);
}

CartFileLock::~CartFileLock() { unlockCartFile(*this); }

#ifdef _WIN32
// Windows has no advisory lock that a rename leaves alone; the file is held
// open instead, with a share mode that lets no other run open it the same
// way (delete access, not shared) while this run's own load can still read
// it. A save replaces the name, which the held file would refuse, so the
// backend lets go just before it saves.
bool lockCartFile(const std::string& path, CartFileLock& lock, std::string& error) {
  unlockCartFile(lock);
  const std::wstring wide = platform::widePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_SHARING_VIOLATION) {
      error = path + ": in use by another run";
      return false;
    }
    return true;  // not openable so: loadCartFile says why, or there is nothing to hold
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return true;
  }
  lock.fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (lock.fd < 0) CloseHandle(handle);
  return true;
}

void unlockCartFile(CartFileLock& lock) {
  if (lock.fd < 0) return;
  _close(lock.fd);
  lock.fd = -1;
}
#else
bool lockCartFile(const std::string& path, CartFileLock& lock, std::string& error) {
  unlockCartFile(lock);
  // A save renames a new file over the name, so the file locked may have
  // been replaced by the time the lock is granted (its holder saved and let
  // go): the lock only counts on the file the name leads to now.
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Not waiting in the open: a FIFO given by mistake is refused later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return true;
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      ::close(fd);
      return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int why = errno;
      ::close(fd);
      if (why == EWOULDBLOCK) {
        error = path + ": in use by another run";
        return false;
      }
      return true;  // a file system without locks: nothing to hold
    }
    struct stat named {};
    if (::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      lock.fd = fd;
      return true;
    }
    ::close(fd);
  }
  error = path + ": in use by another run";
  return false;
}

void unlockCartFile(CartFileLock& lock) {
  if (lock.fd < 0) return;
  ::close(lock.fd);  // closing the last descriptor releases the lock
  lock.fd = -1;
}
#endif

}  // namespace vprog
