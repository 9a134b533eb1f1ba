// The copy tool's device run: the header read from the cartridge, patched,
// shown and dispatched on its map mode to the ROM and save RAM readers,
// which copy through a mapper into static buffers and write the files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cartlink/cartlink.h"
#include "cartlink/stdout_reporter.h"
#include "decanter/header_records.h"
#include "decanter/image.h"
#include "decanter/mappers.h"
#include "dumpcheck/check.h"
#include "platform/backend.h"

namespace decanter {

// The largest ROM that is read (ExHiROM, size code 0x0D) and the largest save
// RAM (size code 7).
inline constexpr std::uint32_t kRomBufferSize = 8 * 1024 * 1024;
inline constexpr std::uint32_t kSramBufferSize = 128 * 1024;

// A copy that completed, the usage text, or switches alone.
inline constexpr int kExitOk = 0;
// Anything refused or failed: no programmer, a bad switch, an unsupported map
// mode or size, an unwritten file, too many patches, a device I/O failure,
// a power-off that did not go out whole.
inline constexpr int kExitFailed = 1;

inline constexpr const char* kDeviceNotFoundLine = "Device not found\n";
inline constexpr const char* kIoFailedLine = "Device I/O failed\n";
inline constexpr const char* kModeNotSupportedText = "FP_Reader: Mode not supported";
inline constexpr const char* kRomSizeNotSupportedText = "FP_Reader_ROM: Size not supported";
inline constexpr const char* kRamSizeNotSupportedText = "FP_Reader_RAM: Size not supported";
inline constexpr const char* kChecksumOkText = "Checksum OK!";
inline constexpr const char* kSaveImageFailedText = "SaveImage: Could not write ";

// The dump check of a copy (see dumpcheck/check.h): the options, the DATs
// read before the open, and what the readers learned. A reader given none
// copies as it always did.
struct CopyCheck {
  dumpcheck::CheckOptions options;
  dumpcheck::DatSet dats;
  std::optional<dumpcheck::CartHeader> header;
  std::vector<dumpcheck::CheckedFile> checked;
  bool failed = false;  // a --datname copy could not be written
};

// Copies the ROM into the ROM buffer when its size is accepted, says
// "Checksum OK!" when the header checksum matches and writes the file
// (without mirrored repetitions) when a name is given. False when the size
// was refused, the link failed (no file is written then) or the file could
// not be written.
// With check: /reread reads it a second time and votes on differing blocks
// (no file is written when they do not settle), and the file written is
// hashed and matched.
bool FP_Reader_ROM(cartlink::DeviceLink& link, const HeaderRecord& header, bool sizeAccepted,
                   Mapper mapper, const std::string& romName, CopyCheck* check = nullptr);

// Copies 1 KB shifted left by sizeCode of save RAM (or Super FX RAM) into the
// save RAM buffer, one bus address per block, and writes it whole when a
// name is given. False as FP_Reader_ROM.
bool FP_Reader_RAM(cartlink::DeviceLink& link, Mapper mapper, std::uint8_t sizeCode,
                   const std::string& sramName, CopyCheck* check = nullptr);

// Writes the first length bytes of the image to the file, replacing an
// earlier regular file only once complete. False, with "SaveImage: Could not
// write " and the name reported on the link, when it could not.
bool SaveImage(const cartlink::DeviceLink& link, const CurrentImage& image, const std::string& name,
               std::uint32_t length);

// The work of a powered run: control 1, the header block, the patches, the
// dump and the readers of the map mode. Stops at the first link failure.
// False when anything was refused or failed.
bool ReadCartridge(cartlink::DeviceLink& link, const PatchList& patches, const std::string& romName,
                   const std::string& sramName, CopyCheck* check = nullptr);

// The whole device run in the shared run frame: open the programmer, switch
// the slot on, read, switch it off and close. The exit status.
// progress: the ROM read shows a progress line (cartlink/progress_line.h),
// ended by a line end; otherwise it shows nothing while it reads.
// With check, the lines of the checked files and the report follow the copy.
// out: where the run's texts go.
int FP_Reader(const PatchList& patches, const std::string& romName, const std::string& sramName,
              const std::function<platform::Backend()>& chooseBackend, bool progress = false,
              CopyCheck* check = nullptr, const std::vector<std::string>& args = {},
              const cartlink::Reporter& out = cartlink::stdoutTextReporter());

}  // namespace decanter
