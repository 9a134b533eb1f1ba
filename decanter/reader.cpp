#include "decanter/reader.h"

#include <algorithm>
#include <array>
#include <string>

#include "cartlink/progress_line.h"
#include "cartlink/run_frame.h"
#include "dumpcheck/report.h"
#include "dumpcheck/votes.h"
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

// Size codes: 1 KB shifted left by the code. LoROM and HiROM reach 4 MB
// (0x0C), ExHiROM is 8 MB (0x0D); save RAM reaches 128 KB (7).
constexpr std::uint8_t kRomCodeExHiRom = 0x0D;
constexpr std::uint8_t kRamCodeLimit = 8;
// The size line counts kilobits: eight times the kilobytes.
constexpr std::uint32_t kKilobitsPerKb = 8;

void printLine(const cartlink::DeviceLink& link, const char* text) { cartlink::report(link, "%s\n", text); }

// The second read of /reread, through the reader's own mapper, block by
// block when the votes need a block again.
struct MappedSource {
  cartlink::DeviceLink* link;
  Mapper mapper;
};

dumpcheck::BlockSource sourceOf(MappedSource& s) {
  dumpcheck::BlockSource source;
  source.context = &s;
  source.read = [](void* c, std::size_t block, std::uint8_t* out) {
    auto& m = *static_cast<MappedSource*>(c);
    cartlink::readBlock(*m.link, m.mapper(static_cast<std::uint32_t>(block) * kBlockSize), out);
    return !m.link->ioFailed;
  };
  source.address = [](void* c, std::size_t block) {
    return static_cast<MappedSource*>(c)->mapper(static_cast<std::uint32_t>(block) * kBlockSize);
  };
  return source;
}

// Reads the image a second time block by block and votes where it
// differs; the buffer gets the voted content. False when a block found no
// majority or the link failed: the file is then not written.
bool voteImage(cartlink::DeviceLink& link, const CurrentImage& image, Mapper mapper, CopyCheck& check,
               std::optional<dumpcheck::VoteOutcome>& votes) {
  std::vector<std::uint8_t> second(image.size);
  std::array<cartlink::BusAddress, cartlink::kChunkBlocks> addresses{};
  for (std::uint32_t offset = 0; offset < image.size; offset += kChunkSize) {
    const std::uint32_t blocks = std::min<std::uint32_t>(cartlink::kChunkBlocks, (image.size - offset) / kBlockSize);
    for (std::uint32_t i = 0; i < blocks; ++i) addresses[i] = mapper(offset + i * kBlockSize);
    cartlink::readBlockList(link, addresses.data(), blocks, second.data() + offset);
    if (link.ioFailed) return false;
  }
  std::vector<std::uint8_t> voted(image.buffer, image.buffer + image.size);
  MappedSource source{&link, mapper};
  votes = dumpcheck::voteBlocks(voted, second, *check.options.rereads, sourceOf(source));
  if (votes->linkFailed) return false;
  cartlink::reportText(link, dumpcheck::voteOutcomeText(*votes));
  if (!dumpcheck::settled(*votes)) return false;
  std::copy(voted.begin(), voted.end(), image.buffer);
  return true;
}

// The digests and DAT match of a file just written.
void checkFile(const cartlink::DeviceLink& link, CopyCheck& check, dumpcheck::FileRole role, const std::string& name, const std::uint8_t* bytes,
               std::uint32_t length, const std::string& verify, const std::optional<dumpcheck::VoteOutcome>& votes) {
  if (!dumpcheck::wantsHashes(check.options)) return;
  dumpcheck::CheckedFile file;
  file.role = role;
  file.path = name;
  file.verify = verify;
  file.votes = votes;
  if (!dumpcheck::hashBytes(bytes, length, file.hashes)) {
    cartlink::report(link, "Hashes: the digest library failed for %s\n", name.c_str());
    check.failed = true;
    return;
  }
  if (role == dumpcheck::FileRole::Rom) {
    file.match = dumpcheck::matchDump(check.dats, file.hashes, check.header ? check.header->title : "");
    if (check.options.datName && file.match.rom != nullptr) {
      const platform::Status saved = dumpcheck::writeUnderDatName(file, bytes, length, file.datNamePath);
      if (!saved.ok()) {
        cartlink::report(link, "DatName: %s\n", saved.message.c_str());
        check.failed = true;
      }
    }
  }
  check.checked.push_back(std::move(file));
}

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

bool SaveImage(const cartlink::DeviceLink& link, const CurrentImage& image, const std::string& name,
               std::uint32_t length) {
  files::OutputFile file;
  if (!files::createOutputFile(file, name.c_str()) || !files::writeOutputFile(file, image.buffer, length) ||
      !files::finishOutputFile(file)) {
    // A stopped run says so once, on stderr, and keeps the earlier file.
    if (!file.stopped) cartlink::report(link, "%s%s\n", kSaveImageFailedText, name.c_str());
    return false;
  }
  return true;
}

bool FP_Reader_ROM(cartlink::DeviceLink& link, const HeaderRecord& header, bool sizeAccepted,
                   Mapper mapper, const std::string& romName, CopyCheck* check) {
  if (!sizeAccepted) {
    printLine(link, kRomSizeNotSupportedText);
    return false;
  }
  const std::uint8_t code = RomSizeCodeOf(header);
  const CurrentImage image{RomBuffer, kBlockSize << code};
  cartlink::reportNow(link, "Reading %sK ROM\n", GroupThousands(std::to_string(kKilobitsPerKb << code)).c_str());
  cartlink::PhaseReport phase = cartlink::beginPhase(link, cartlink::Phase::Read, image.size);
  std::uint32_t offset = 0;
  do {
    cartlink::readBlocks(link, mapper(offset), cartlink::kChunkBlocks, RomBuffer + offset);
    if (link.ioFailed) return false;
    offset += kChunkSize;
    cartlink::markPhase(phase, offset);
  } while (offset < image.size);
  cartlink::endPhase(phase);

  std::optional<dumpcheck::VoteOutcome> votes;
  if (check != nullptr && check->options.rereads && !voteImage(link, image, mapper, *check, votes)) return false;
  const bool checksumOk = (ImageSum(image) & 0xFFFF) == ChecksumOf(header);
  if (checksumOk) printLine(link, kChecksumOkText);
  if (romName.empty()) return true;
  const std::uint32_t length = TrimMirrors(image);
  if (!SaveImage(link, image, romName, length)) return false;
  if (check != nullptr)
    checkFile(link, *check, dumpcheck::FileRole::Rom, romName, image.buffer, length,
              votes ? "good" : checksumOk ? "header checksum" : "not verified", votes);
  return true;
}

bool FP_Reader_RAM(cartlink::DeviceLink& link, Mapper mapper, std::uint8_t sizeCode,
                   const std::string& sramName, CopyCheck* check) {
  if (sizeCode >= kRamCodeLimit) {
    printLine(link, kRamSizeNotSupportedText);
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

  std::optional<dumpcheck::VoteOutcome> votes;
  if (check != nullptr && check->options.rereads && !voteImage(link, image, mapper, *check, votes)) return false;
  if (sramName.empty()) return true;
  if (!SaveImage(link, image, sramName, image.size)) return false;
  if (check != nullptr)
    checkFile(link, *check, dumpcheck::FileRole::Save, sramName, image.buffer, image.size,
              votes ? "good" : "not verified", votes);
  return true;
}

namespace {

// The ROM, the save RAM and, on LoROM boards, the Super FX RAM, by the
// board's row of the layout table.
bool readByLayout(cartlink::DeviceLink& link, const HeaderRecord& header, const snes::CartLayout& layout,
                  const std::string& romName, const std::string& sramName, CopyCheck* check) {
  // LoROM and HiROM boards reach 4 MB; an ExHiROM board exists for 8 MB and
  // is read only as such.
  const std::uint8_t code = RomSizeCodeOf(header);
  const bool sizeAccepted =
      layout.mode == snes::MapMode::ExHiRom ? code == kRomCodeExHiRom : code < kRomCodeExHiRom;
  bool ok = FP_Reader_ROM(link, header, sizeAccepted, layout.romAddress, romName, check);
  if (link.ioFailed) return false;
  if (HasSaveRAM(header)) {
    // The ROM left ROM select asserted; HiROM and ExHiROM save RAM lies
    // outside the ROM area, so it goes off first.
    if (layout.saveRamControl != cartlink::kControlRomSelect) cartlink::setControl(link, layout.saveRamControl);
    ok = FP_Reader_RAM(link, layout.saveRamAddress, SaveRamSizeCodeOf(header), sramName, check) && ok;
    if (link.ioFailed) return false;
  }
  // Super FX RAM sits in the LoROM save RAM window and goes to the same file.
  if (layout.mode == snes::MapMode::LoRom && HasSuperFXRAM(header)) {
    ok = FP_Reader_RAM(link, layout.saveRamAddress, ExpansionRamSizeCodeOf(header), sramName, check) && ok;
  }
  return ok;
}

}  // namespace

bool ReadCartridge(cartlink::DeviceLink& link, const PatchList& patches, const std::string& romName,
                   const std::string& sramName, CopyCheck* check) {
  // ROM select stays asserted for the header, the ROM and the LoROM save RAM
  // window, which all lie in the ROM area.
  cartlink::setControl(link, cartlink::kControlRomSelect);
  HeaderBlock block;
  cartlink::readBlock(link, kHeaderBlockAddress, block.bytes.data());
  if (link.ioFailed) return false;
  ApplyPatches(patches, block);
  const HeaderRecord header = BuildHeaderRecord(block);
  DumpHeader(link, block);
  if (check != nullptr) check->header = dumpcheck::readCartHeader(block.bytes.data() + kHeaderRecordInBlock);

  const snes::CartLayout* layout = snes::layoutOfMapByte(MapModeOf(header));
  if (layout == nullptr) {
    printLine(link, kModeNotSupportedText);
    return false;
  }
  return readByLayout(link, header, *layout, romName, sramName, check);
}

namespace {

// The lines of the checked files and the report, after the copy's own
// lines. False when the report could not be written.
bool finishCheck(const cartlink::DeviceLink& link, CopyCheck& check, const std::vector<std::string>& args, bool succeeded) {
  if (!check.options.datPaths.empty()) {
    for (const dumpcheck::CheckedFile& file : check.checked) {
      cartlink::reportText(link, dumpcheck::checkedFileText(file, check.dats, true));
      if (!file.datNamePath.empty()) cartlink::report(link, "  Saved as %s\n", file.datNamePath.c_str());
    }
  }
  if (!check.options.reportPath) return true;
  dumpcheck::RunReport report;
  report.program = "decanter";
  report.version = "1.02";
  if (!args.empty()) report.arguments.assign(args.begin() + 1, args.end());
  report.operations.push_back("copy cartridge");
  report.header = check.header;
  report.files = check.checked;
  report.succeeded = succeeded;
  const std::string json = dumpcheck::reportJson(report, check.dats, check.options, dumpcheck::utcNow());
  if (!dumpcheck::writeReport(*check.options.reportPath, json).ok()) {
    cartlink::report(link, "%s%s\n", kSaveImageFailedText, check.options.reportPath->c_str());
    return false;
  }
  return true;
}

}  // namespace

int FP_Reader(const PatchList& patches, const std::string& romName, const std::string& sramName,
              const std::function<platform::Backend()>& chooseBackend, bool progress, CopyCheck* check,
              const std::vector<std::string>& args, const cartlink::Reporter& out) {
  // The copy tool prints whole lines, so its progress line ends with one.
  cartlink::ProgressLine line{
      .terminal = cartlink::stdoutIsTerminal(), .drawnWidth = 0, .endsLine = true, .out = &out};
  const cartlink::Reporter progressLine = cartlink::progressLineReporter(line);
  return cartlink::runFrame(kCopyToolFrame, progress ? progressLine : out, kCopyToolPower, chooseBackend,
                            [&](cartlink::DeviceLink& link) {
    bool ok = ReadCartridge(link, patches, romName, sramName, check);
    if (check != nullptr) {
      ok = !check->failed && ok;
      if (!link.ioFailed) ok = finishCheck(link, *check, args, ok) && ok;
    }
    return ok ? kExitOk : kExitFailed;
  });
}

}  // namespace decanter
