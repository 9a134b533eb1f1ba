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

platform::Status invalid(std::string message) {
  return platform::failure(platform::StatusCode::Invalid, std::move(message));
}
platform::Status fileFailed(std::string message) {
  return platform::failure(platform::StatusCode::FileFailed, std::move(message));
}
platform::Status inUse(const std::string& path) {
  return platform::failure(platform::StatusCode::Busy, path + ": in use by another run");
}

platform::Status readFlag(Reader& r, bool& flag, const char* what) {
  std::uint8_t v = r.u8();
  if (v > 1) {
    return invalid(std::string("damaged: ") + what + " is " + std::to_string(v) + ", not 0 or 1");
  }
  flag = v == 1;
  return platform::okStatus();
}

platform::Status decodeCartSection(Reader& r, std::uint32_t version, VirtualCart& cart) {
  std::uint8_t kind = r.u8();
  std::uint8_t map = r.u8();
  if (version == kFormatChipRow) {
    const std::int32_t row = r.i32();
    // A game cartridge carries no flash chip; whatever row it stored is
    // of no account.
    if (row >= 0 && row < kFormat1ChipRowCount) {
      cart.chip = kFormat1ChipRows[row];
    } else if (kind == static_cast<std::uint8_t>(CartKind::Flash)) {
      return invalid("inconsistent: flash chip row " + std::to_string(row) + " is not in 0 to " +
                     std::to_string(kFormat1ChipRowCount - 1));
    }
  } else {
    cart.chip.manufacturer = r.u8();
    cart.chip.device = r.u8();
  }
  if (kind != static_cast<std::uint8_t>(CartKind::Flash) &&
      kind != static_cast<std::uint8_t>(CartKind::Game)) {
    return invalid("damaged: unknown cartridge kind " + std::to_string(kind));
  }
  if (map > static_cast<std::uint8_t>(MapMode::ExHiRom)) {
    return invalid("damaged: unknown map mode " + std::to_string(map));
  }
  cart.kind = static_cast<CartKind>(kind);
  cart.mapMode = static_cast<MapMode>(map);
  return readFlag(r, cart.hasEeprom, "the EEPROM-fitted flag");
}

platform::Status decodeFaultsSection(Reader& r, Faults& f) {
  f.failingBlock = r.i32();
  f.failingBlockStatus = r.u8();
  std::uint8_t erase = r.u8();
  if (erase > static_cast<std::uint8_t>(EraseFault::Late)) {
    return invalid("damaged: unknown erase fault " + std::to_string(erase));
  }
  f.erase = static_cast<EraseFault>(erase);
  f.eraseLateMs = r.u32();
  for (const auto& [flag, what] : {std::pair{&f.noEeprom, "the no-EEPROM fault"},
                                   std::pair{&f.eepromStaysBusy, "the EEPROM-busy fault"},
                                   std::pair{&f.dirtyContact, "the dirty-contact fault"}}) {
    platform::Status read = readFlag(r, *flag, what);
    if (!read.ok()) return read;
  }
  f.unplugAfterBytes = r.u64();
  f.fired = r.u32();
  return platform::okStatus();
}

platform::Status decodeViolationsSection(Reader& r, std::vector<std::string>& violations) {
  if (!r.has(4)) {
    return invalid("damaged: violations section too short");
  }
  std::uint32_t count = r.u32();
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!r.has(4)) {
      return invalid("damaged: violation " + std::to_string(i + 1) + " is cut off");
    }
    std::uint32_t length = r.u32();
    if (!r.has(length)) {
      return invalid("damaged: violation " + std::to_string(i + 1) + " is cut off");
    }
    violations.emplace_back(reinterpret_cast<const char*>(r.data + r.pos), length);
    r.pos += length;
  }
  if (r.left() != 0) {
    return invalid("damaged: extra bytes after the violations");
  }
  return platform::okStatus();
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

platform::Status checkCart(const VirtualCart& cart) {
  if (cart.kind == CartKind::Flash) {
    if (cart.flash.size() != kFlashSize) {
      return invalid("inconsistent: the flash is " + sizeText(cart.flash.size()) +
                     ", a flash cartridge has " + sizeText(kFlashSize));
    }
    if (findChipModel(cart.chip.manufacturer, cart.chip.device) == nullptr) {
      char ids[64];
      std::snprintf(ids, sizeof ids, "manufacturer 0x%02X, device 0x%02X", cart.chip.manufacturer,
                    cart.chip.device);
      return invalid(std::string("inconsistent: no flash chip known with ") + ids);
    }
    std::size_t kb = cart.sram.size() / 1024;
    if (cart.sram.size() % 1024 != 0 || (kb != 0 && kb != 2 && kb != 8 && kb != 32)) {
      return invalid("inconsistent: the save RAM is " + sizeText(cart.sram.size()) +
                     ", a flash cartridge has 0, 2, 8 or 32 KB");
    }
    bool eepromOk = cart.eeprom.size() == kEepromSize || (!cart.hasEeprom && cart.eeprom.empty());
    if (!eepromOk) {
      return invalid("inconsistent: the EEPROM is " + std::to_string(cart.eeprom.size()) +
                     " bytes, a fitted one has " + std::to_string(kEepromSize));
    }
    if (!cart.rom.empty() || !cart.superFxRam.empty()) {
      return invalid("inconsistent: a flash cartridge has no mask ROM and no Super FX RAM");
    }
  } else if (cart.kind == CartKind::Game) {
    if (cart.rom.empty() || cart.rom.size() > kMaxRomSize) {
      return invalid("inconsistent: the ROM is " + sizeText(cart.rom.size()) +
                     ", a game cartridge has 1 byte to " + sizeText(kMaxRomSize));
    }
    if (cart.sram.size() > kMaxGameRamSize || cart.superFxRam.size() > kMaxGameRamSize) {
      return invalid("inconsistent: save RAM and Super FX RAM are at most " + sizeText(kMaxGameRamSize));
    }
    if (!cart.flash.empty() || !cart.eeprom.empty()) {
      return invalid("inconsistent: a game cartridge has no flash and no settings EEPROM");
    }
    if (cart.mapMode != MapMode::LoRom && cart.mapMode != MapMode::HiRom &&
        cart.mapMode != MapMode::ExHiRom) {
      return invalid("inconsistent: unknown map mode");
    }
  } else {
    return invalid("inconsistent: unknown cartridge kind");
  }
  const Faults& f = cart.faults;
  if (f.failingBlock < -1 || f.failingBlock >= kFlashBlocks) {
    return invalid("inconsistent: failing block " + std::to_string(f.failingBlock) + " is not in 0 to " +
                   std::to_string(kFlashBlocks - 1));
  }
  if (f.erase != EraseFault::None && f.erase != EraseFault::Never && f.erase != EraseFault::Late) {
    return invalid("inconsistent: unknown erase fault");
  }
  const bool stopSignal =
      f.signalNumber == kSigHup || f.signalNumber == kSigInt || f.signalNumber == kSigTerm;
  if (f.signalAfterBytes != 0 && !stopSignal) {
    return invalid("inconsistent: signal " + std::to_string(f.signalNumber) +
                   " is not SIGHUP, SIGINT or SIGTERM");
  }
  return platform::okStatus();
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

platform::Status decodeCart(const std::vector<std::uint8_t>& bytes, VirtualCart& cart) {
  std::size_t magicPart = bytes.size() < kMagic.size() ? bytes.size() : kMagic.size();
  if (magicPart > 0 && std::memcmp(bytes.data(), kMagic.data(), magicPart) != 0) {
    return invalid("not a virtual cartridge file");
  }
  if (bytes.size() < kHeaderSize + kCrcSize) {
    return invalid("truncated: " + std::to_string(bytes.size()) + " bytes, shorter than the file header");
  }
  Reader head{bytes.data(), bytes.size(), kMagic.size()};
  std::uint32_t version = head.u32();
  std::uint32_t contentLength = head.u32();
  if (version > kCartFileVersion) {
    return invalid("written by a newer version of the tools (format " + std::to_string(version) +
                   ", this build reads format " + std::to_string(kCartFileVersion) + ")");
  }
  if (version == 0) {
    return invalid("damaged: format version 0");
  }
  std::uint64_t expected = std::uint64_t{kHeaderSize} + contentLength + kCrcSize;
  if (bytes.size() < expected) {
    return invalid("truncated: " + std::to_string(bytes.size()) + " of " + std::to_string(expected) +
                   " bytes");
  }
  if (bytes.size() > expected) {
    return invalid("damaged: " + std::to_string(bytes.size() - expected) + " bytes after the end");
  }
  std::size_t crcAt = kHeaderSize + contentLength;
  Reader crcReader{bytes.data(), bytes.size(), crcAt};
  if (crcReader.u32() != crc32(bytes.data(), crcAt)) {
    return invalid("damaged: CRC mismatch");
  }

  VirtualCart out;
  std::set<std::string> seen;
  Reader r{bytes.data(), crcAt, kHeaderSize};
  while (r.left() > 0) {
    if (!r.has(8)) {
      return invalid("damaged: a section header is cut off");
    }
    std::string tag(reinterpret_cast<const char*>(r.data + r.pos), 4);
    r.pos += 4;
    std::uint32_t length = r.u32();
    if (!r.has(length)) {
      return invalid("damaged: section \"" + tag + "\" is cut off");
    }
    if (!seen.insert(tag).second) {
      return invalid("damaged: section \"" + tag + "\" appears twice");
    }
    Reader payload{r.data + r.pos, length};
    r.pos += length;
    auto memory = [&](std::vector<std::uint8_t>& target) {
      target.assign(payload.data, payload.data + payload.size);
    };
    platform::Status section;
    if (tag == kTagCart) {
      if (length != (version == kFormatChipRow ? kCartPayloadSizeFormat1 : kCartPayloadSize)) {
        return invalid("damaged: cartridge section is " + std::to_string(length) + " bytes");
      }
      section = decodeCartSection(payload, version, out);
    } else if (tag == kTagFaults) {
      if (length != kFaultsPayloadSize) {
        return invalid("damaged: faults section is " + std::to_string(length) + " bytes");
      }
      section = decodeFaultsSection(payload, out.faults);
    } else if (tag == kTagStopSignal) {
      if (length != kStopSignalPayloadSize) {
        return invalid("damaged: stop signal section is " + std::to_string(length) + " bytes");
      }
      out.faults.signalAfterBytes = payload.u64();
      out.faults.signalNumber = payload.u8();
      if (out.faults.signalAfterBytes == 0) {
        return invalid("damaged: stop signal section without a byte count");
      }
    } else if (tag == kTagStall) {
      if (length != kStallPayloadSize) {
        return invalid("damaged: stall section is " + std::to_string(length) + " bytes");
      }
      out.faults.stallAfterBytes = payload.u64();
    } else if (tag == kTagFlaky) {
      if (length != kFlakyPayloadSize) {
        return invalid("damaged: flaky read section is " + std::to_string(length) + " bytes");
      }
      out.faults.flakyPerMillion = payload.u32();
      out.faults.flakySeed = payload.u32();
      if (out.faults.flakyPerMillion == 0 || out.faults.flakyPerMillion > kMillion) {
        return invalid("damaged: flaky read chance " + std::to_string(out.faults.flakyPerMillion) +
                       " in a million");
      }
    } else if (tag == kTagViolations) {
      section = decodeViolationsSection(payload, out.violations);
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
      return invalid("unknown section \"" + tag + "\" (written by a newer version of the tools?)");
    }
    if (!section.ok()) return section;
  }
  if (seen.count(kTagCart) == 0) return invalid("damaged: no cartridge section");
  if (platform::Status checked = checkCart(out); !checked.ok()) return checked;
  cart = std::move(out);
  return platform::okStatus();
}

platform::Status loadCartFile(const std::string& path, VirtualCart& cart) {
  std::vector<std::uint8_t> bytes;
  const files::FileRead read = files::readWholeFile(path.c_str(), kMaxFileSize, bytes);
  switch (read.result) {
    case files::ReadResult::Ok:
      break;
    case files::ReadResult::CannotOpen:
      return fileFailed(read.error == ENOENT ? path + ": no such file" : path + ": " + std::strerror(read.error));
    case files::ReadResult::NotRegular:
      return fileFailed(path + ": not a regular file");
    case files::ReadResult::TooLarge:
      return invalid(path + ": not a virtual cartridge file (" + std::to_string(read.size) +
                     " bytes, far too long)");
    case files::ReadResult::ReadFailed:
      return fileFailed(path + ": " + (read.error != 0 ? std::strerror(read.error) : "shrank while being read"));
  }
  platform::Status decoded = decodeCart(bytes, cart);
  if (!decoded.ok()) decoded.message = path + ": " + decoded.message;
  return decoded;
}

platform::Status saveCartFile(const std::string& path, const VirtualCart& cart) {
  platform::Status checked = checkCart(cart);
  if (!checked.ok()) {
    checked.message = path + ": not saved, " + checked.message;
    return checked;
  }
  return files::writeWholeFile(path.c_str(), encodeCart(cart), files::Devices::Refuse, files::WhenStopped::Commit);
}

CartFileLock::~CartFileLock() { unlockCartFile(*this); }

#ifdef _WIN32
// Windows has no advisory lock that a rename leaves alone; the file is held
// open instead, with a share mode that lets no other run open it the same
// way (delete access, not shared) while this run's own load can still read
// it. A save replaces the name, which the held file would refuse, so the
// backend lets go just before it saves.
platform::Status lockCartFile(const std::string& path, CartFileLock& lock) {
  unlockCartFile(lock);
  const std::wstring wide = platform::widePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return platform::okStatus();
  }
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_SHARING_VIOLATION) return inUse(path);
    return platform::okStatus();  // not openable so: loadCartFile says why, or there is nothing to hold
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return platform::okStatus();
  }
  lock.fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (lock.fd < 0) CloseHandle(handle);
  return platform::okStatus();
}

void unlockCartFile(CartFileLock& lock) {
  if (lock.fd < 0) return;
  _close(lock.fd);
  lock.fd = -1;
}
#else
platform::Status lockCartFile(const std::string& path, CartFileLock& lock) {
  unlockCartFile(lock);
  // A save renames a new file over the name, so the file locked may have
  // been replaced by the time the lock is granted (its holder saved and let
  // go): the lock only counts on the file the name leads to now.
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Not waiting in the open: a FIFO given by mistake is refused later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return platform::okStatus();
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      ::close(fd);
      return platform::okStatus();
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int why = errno;
      ::close(fd);
      if (why == EWOULDBLOCK) return inUse(path);
      return platform::okStatus();  // a file system without locks: nothing to hold
    }
    struct stat named {};
    if (::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      lock.fd = fd;
      return platform::okStatus();
    }
    ::close(fd);
  }
  return inUse(path);
}

void unlockCartFile(CartFileLock& lock) {
  if (lock.fd < 0) return;
  ::close(lock.fd);  // closing the last descriptor releases the lock
  lock.fd = -1;
}
#endif

}  // namespace vprog
