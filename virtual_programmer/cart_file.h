// The virtual cartridge file: one versioned file holding everything of a
// VirtualCart, saved all-or-nothing like the programs' output files (see
// files/output_file.h), so that a crash never leaves half a file.
//
// Layout, every number little-endian:
//   offset 0   8 bytes  magic "CARTSIM" 0x1A
//   offset 8   u32      format version (kCartFileVersion)
//   offset 12  u32      content length n
//   offset 16  n bytes  content: sections, each a 4-character tag, a u32
//                       payload length and the payload
//   offset 16+n u32     CRC-32 (IEEE) of the bytes before it
// Sections: "CART" (kind, map mode, the flash chip's manufacturer and device
// ids, EEPROM fitted; format 1 held a chip row in place of the ids, which
// still loads), one per memory
// ("FLSH", "EEPR", "ROM ", "SRAM", "SFXR"), "FLTS" (the faults), "STOP"
// (the stop signal fault, only when set), "STAL" (the stall fault, only
// when set), "FLKY" (the flaky read fault, only when set) and "VIOL" (the protocol violations). Each appears at most once;
// a memory that is absent is empty, absent faults are none and absent
// violations an empty list. A tag this version does not know is refused, so
// that nothing is
// dropped silently when the file is saved again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"
#include "virtual_programmer/cart_state.h"

namespace vprog {

// Format 2 names the flash chip by its ids; format 1 by a row number.
inline constexpr std::uint32_t kCartFileVersion = 2;

// Refuses a missing or unreadable file (FileFailed) and a truncated, foreign
// or newer-version one (Invalid), the message starting with the path; cart
// is then unchanged.
platform::Status loadCartFile(const std::string& path, VirtualCart& cart);
// Writes a temporary file in the target's folder and renames it over the
// target: path, or the file a link at path leads to. Refuses a file the user
// may not write, and anything that is not a regular file, a link to one or
// a new name.
platform::Status saveCartFile(const std::string& path, const VirtualCart& cart);

// The file's bytes for a cartridge, and back. decodeCart refuses anything
// that checkCart would refuse, and leaves cart unchanged when it refuses.
std::vector<std::uint8_t> encodeCart(const VirtualCart& cart);
platform::Status decodeCart(const std::vector<std::uint8_t>& bytes, VirtualCart& cart);

// The sizes and values a cartridge must have to be stored: a flash
// cartridge has 4 MB of flash, a chip the board has a model of, 0, 2, 8 or 32 KB of save
// RAM and a 128-byte EEPROM (or none when it is not fitted); a game
// cartridge has 1 byte to 8 MB of ROM and at most 128 KB each of save RAM
// and Super FX RAM.
platform::Status checkCart(const VirtualCart& cart);

// A cartridge file in use by one run, from the backend's open to its close:
// a real board is held by one program at a time, and two runs on one file
// would each save their own cartridge over the other's. The lock is the
// file's own (an advisory whole-file lock; a platform without one opens the
// file without sharing instead); it goes with the record.
struct CartFileLock {
  int fd = -1;
  CartFileLock() = default;
  ~CartFileLock();
  CartFileLock(const CartFileLock&) = delete;
  CartFileLock& operator=(const CartFileLock&) = delete;
};

// Busy when another run holds the file. A path that does not name a
// readable regular file takes no lock: loadCartFile refuses it with its own
// reason.
platform::Status lockCartFile(const std::string& path, CartFileLock& lock);
void unlockCartFile(CartFileLock& lock);

// CRC-32 as zip and PNG use it (reflected, polynomial 0xEDB88320).
std::uint32_t crc32(const std::uint8_t* data, std::size_t size);

}  // namespace vprog
