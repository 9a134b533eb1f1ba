#include "decanter/reader.h"

#include <array>
#include <cstdio>
#include <string>

#include "cartlink/progress_line.h"
#include "cartlink/run_frame.h"
#include "files/output_file.h"

namespace decanter {
namespace {

// The images live as long as the program, so a copy takes no memory at run
// time beyond them.
std::uint8_t RomBuffer[kRomBufferSize];
std::uint8_t SramBuffer[kSramBufferSize];

// Every read moves whole 32 KB chunks: 32 block commands, one reception.
constexpr std::uint32_t kChunkSize = static_cast<std::uint32_t>(cartlink::kChunkSize);
constexpr std::uint32_t kBlockSize = static_cast<std::uint32_t>(cartlink::kBlockSize);

// Map modes as the header gives them; bit 4 tells only the ROM's speed.
constexpr std::uint8_t kMapModeSpeedBit = 0x10;
constexpr std::uint8_t kMapLoRom = 0x20;
constexpr std::uint8_t kMapHiRom = 0x21;
constexpr std::uint8_t kMapExHiRom = 0x25;

// Size codes: 1 KB shifted left by the code. LoROM and HiROM reach 4 MB
// (0x0C), ExHiROM is 8 MB (0x0D); save RAM reaches 128 KB (7).
constexpr std::uint8_t kRomCodeExHiRom = 0x0D;
constexpr std::uint8_t kRamCodeLimit = 8;
// The size line counts kilobits: eight times the kilobytes.
constexpr std::uint32_t kKilobitsPerKb = 8;

void printLine(const char* text) { std::printf("%s\n", text); }

// The copy tool switches the slot with bare power writes, each followed by
// its settling pause, and sends no control byte with the power-off.
void slotOn(cartlink::DeviceLink& link) { cartlink::setPower(link, cartlink::kPowerOn); }

bool slotOffAndClose(cartlink::DeviceLink& link) {
  const bool off = cartlink::setPower(link, cartlink::kPowerOff);
  cartlink::close(link);
  return off;
}

const cartlink::PowerSequence kCopyToolPower = {slotOn, slotOffAndClose};

const cartlink::RunFrame kCopyToolFrame = {.program = "decanter",
                                           .notFoundLine = kDeviceNotFoundLine,
                                           .ioFailedLine = kIoFailedLine,
                                           .notFoundStatus = kExitFailed,
                                           .failedStatus = kExitFailed};

}  // namespace

bool SaveImage(const CurrentImage& image, const std::string& name, std::uint32_t length) {
  files::OutputFile file;
  if (!files::createOutputFile(file, name.c_str()) || !files::writeOutputFile(file, image.buffer, length) ||
      !files::finishOutputFile(file)) {
    // A stopped run says so once, on stderr, and keeps the earlier file.
    if (!file.stopped) std::printf("%s%s\n", kSaveImageFailedText, name.c_str());
    return false;
  }
  return true;
}

bool FP_Reader_ROM(cartlink::DeviceLink& link, const HeaderRecord& header, bool sizeAccepted,
                   Mapper mapper, const std::string& romName) {
  if (!sizeAccepted) {
    printLine(kRomSizeNotSupportedText);
    return false;
  }
  const std::uint8_t code = RomSizeCodeOf(header);
  const CurrentImage image{RomBuffer, kBlockSize << code};
  std::printf("Reading %sK ROM\n", GroupThousands(std::to_string(kKilobitsPerKb << code)).c_str());
  std::fflush(stdout);
  cartlink::PhaseReport phase = cartlink::beginPhase(link, cartlink::Phase::Read, image.size);
  std::uint32_t offset = 0;
  do {
    cartlink::readBlocks(link, mapper(offset), cartlink::kChunkBlocks, RomBuffer + offset);
    if (link.ioFailed) return false;
    offset += kChunkSize;
    cartlink::markPhase(phase, offset);
  } while (offset < image.size);
  cartlink::endPhase(phase);

  if ((ImageSum(image) & 0xFFFF) == ChecksumOf(header)) printLine(kChecksumOkText);
  if (romName.empty()) return true;
  return SaveImage(image, romName, TrimMirrors(image));
}

bool FP_Reader_RAM(cartlink::DeviceLink& link, Mapper mapper, std::uint8_t sizeCode,
                   const std::string& sramName) {
  if (sizeCode >= kRamCodeLimit) {
    printLine(kRamSizeNotSupportedText);
    return false;
  }
  const CurrentImage image{SramBuffer, kBlockSize << sizeCode};
  std::array<cartlink::BusAddress, cartlink::kChunkBlocks> blockAddresses{};
  std::uint32_t offset = 0;
  do {
    // The HiROM save RAM window is 8 KB a bank, so a chunk spans banks.
    for (std::uint32_t i = 0; i < blockAddresses.size(); ++i) blockAddresses[i] = mapper(offset + i * kBlockSize);
    cartlink::readBlockList(link, blockAddresses.data(), blockAddresses.size(), SramBuffer + offset);
    if (link.ioFailed) return false;
    offset += kChunkSize;
  } while (offset < image.size);

  if (sramName.empty()) return true;
  return SaveImage(image, sramName, image.size);
}

namespace {

bool readLoRom(cartlink::DeviceLink& link, const HeaderRecord& header, const std::string& romName,
               const std::string& sramName) {
  bool ok = FP_Reader_ROM(link, header, RomSizeCodeOf(header) < kRomCodeExHiRom, Map_LoROM_ROM, romName);
  if (link.ioFailed) return false;
  if (HasSaveRAM(header)) {
    ok = FP_Reader_RAM(link, Map_LoROM_RAM, SaveRamSizeCodeOf(header), sramName) && ok;
    if (link.ioFailed) return false;
  }
  // Super FX RAM sits in the LoROM save RAM window and goes to the same file.
  if (HasSuperFXRAM(header)) {
    ok = FP_Reader_RAM(link, Map_LoROM_RAM, ExpansionRamSizeCodeOf(header), sramName) && ok;
  }
  return ok;
}

// HiROM and ExHiROM differ in the ROM only; their save RAM lies outside the
// ROM area, so the ROM select goes off before it.
bool readHiRom(cartlink::DeviceLink& link, const HeaderRecord& header, bool sizeAccepted, Mapper romMapper,
               const std::string& romName, const std::string& sramName) {
  bool ok = FP_Reader_ROM(link, header, sizeAccepted, romMapper, romName);
  if (link.ioFailed) return false;
  if (HasSaveRAM(header)) {
    cartlink::setControl(link, cartlink::kControlRest);
    ok = FP_Reader_RAM(link, Map_HiROM_RAM, SaveRamSizeCodeOf(header), sramName) && ok;
  }
  return ok;
}

}  // namespace

bool ReadCartridge(cartlink::DeviceLink& link, const PatchList& patches, const std::string& romName,
                   const std::string& sramName) {
  // ROM select stays asserted for the header, the ROM and the LoROM save RAM
  // window, which all lie in the ROM area.
  cartlink::setControl(link, cartlink::kControlRomSelect);
  HeaderBlock block;
  cartlink::readBlock(link, kHeaderBlockAddress, block.bytes.data());
  if (link.ioFailed) return false;
  ApplyPatches(patches, block);
  const HeaderRecord header = BuildHeaderRecord(block);
  DumpHeader(block);

  const std::uint8_t code = RomSizeCodeOf(header);
  switch (MapModeOf(header) & ~kMapModeSpeedBit) {
    case kMapLoRom:
      return readLoRom(link, header, romName, sramName);
    case kMapHiRom:
      return readHiRom(link, header, code < kRomCodeExHiRom, Map_HiROM_ROM, romName, sramName);
    case kMapExHiRom:
      return readHiRom(link, header, code == kRomCodeExHiRom, Map_ExHiROM_ROM, romName, sramName);
    default:
      printLine(kModeNotSupportedText);
      return false;
  }
}

int FP_Reader(const PatchList& patches, const std::string& romName, const std::string& sramName,
              const std::function<platform::Backend()>& chooseBackend, bool progress) {
  // The copy tool prints whole lines, so its progress line ends with one.
  cartlink::ProgressLine line{.terminal = cartlink::stdoutIsTerminal(), .drawnWidth = 0, .endsLine = true};
  const cartlink::Reporter progressLine = cartlink::progressLineReporter(line);
  return cartlink::runFrame(kCopyToolFrame, kCopyToolPower, chooseBackend, [&](cartlink::DeviceLink& link) {
    link.reporter = progress ? &progressLine : &cartlink::silentReporter();
    return ReadCartridge(link, patches, romName, sramName) ? kExitOk : kExitFailed;
  });
}

}  // namespace decanter
