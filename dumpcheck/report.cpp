/*
 * Turns a run's record into the report's JSON text and writes it out. reportJson walks the
 * RunReport, adding a header object and one object per checked file through the helpers below.
 * ordered_json keeps the keys in the order they are set, so the file lists them in that order.
 * Parts that do not apply are written as null rather than left out.
 */
#include "dumpcheck/report.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "files/output_file.h"

namespace dumpcheck {
namespace {

using nlohmann::ordered_json;

ordered_json headerJson(const CartHeader& h) {
  ordered_json j;
  j["title"] = h.title;
  j["mapMode"] = h.mapMode;
  j["cartridgeType"] = h.cartridgeType;
  j["romSizeCode"] = h.romSizeCode;
  j["saveSizeCode"] = h.saveSizeCode;
  j["region"] = h.region;
  j["maker"] = h.maker;
  // makerCode is the one key left out when empty; every other header key is always present.
  if (!h.makerCode.empty()) j["makerCode"] = h.makerCode;
  j["version"] = h.version;
  j["checksum"] = h.checksum;
  j["complement"] = h.complement;
  j["consistent"] = headerConsistent(h);
  return j;
}

// rom.dat indexes dats.files, giving the path of the DAT that listed this rom.
ordered_json romJson(const DatRom& rom, const DatSet& dats) {
  return ordered_json{{"game", rom.game}, {"name", rom.name},       {"size", rom.size},
                      {"status", rom.status}, {"dat", dats.files[rom.dat].path}};
}

ordered_json fileJson(const CheckedFile& f, const DatSet& dats, bool datsGiven) {
  ordered_json j;
  // Any role other than Rom is written as "save".
  j["role"] = f.role == FileRole::Rom ? "rom" : "save";
  j["name"] = f.path;
  j["size"] = f.hashes.size;
  j["crc32"] = crcText(f.hashes.crc32);
  j["md5"] = hexText(f.hashes.md5);
  j["sha1"] = hexText(f.hashes.sha1);
  j["sha256"] = hexText(f.hashes.sha256);
  j["verify"] = f.verify;
  if (f.votes) {
    j["rereads"] = ordered_json{{"allowed", f.votes->rereads},
                                {"extraBlockReads", f.votes->extraReads},
                                {"voted", addressList(f.votes->voted)},
                                {"unsettled", addressList(f.votes->unsettled)}};
  } else {
    j["rereads"] = nullptr;
  }
  // Save files, and runs without DAT paths, get dat null. A ROM checked against DATs with no match
  // gets an object whose match is null and whose closest may still be set.
  if (f.role == FileRole::Rom && datsGiven) {
    ordered_json dat;
    dat["match"] = f.match.rom != nullptr ? romJson(*f.match.rom, dats) : ordered_json(nullptr);
    dat["closest"] = f.match.closest != nullptr ? romJson(*f.match.closest, dats) : ordered_json(nullptr);
    if (!f.datNamePath.empty()) dat["savedAs"] = f.datNamePath;
    j["dat"] = dat;
  } else {
    j["dat"] = nullptr;
  }
  return j;
}

}  // namespace

std::string reportJson(const RunReport& report, const DatSet& dats, const CheckOptions& options,
                       const std::string& time) {
  ordered_json j;
  j["program"] = report.program;
  j["version"] = report.version;
  j["time"] = time;
  j["arguments"] = report.arguments;
  j["operations"] = report.operations;
  j["datFiles"] = options.datPaths;
  j["succeeded"] = report.succeeded;
  j["header"] = report.header ? headerJson(*report.header) : ordered_json(nullptr);
  ordered_json files = ordered_json::array();
  for (const CheckedFile& f : report.files) files.push_back(fileJson(f, dats, !options.datPaths.empty()));
  j["files"] = files;
  // Names from DAT files and the command line are arbitrary bytes: anything
  // that is not UTF-8 is replaced rather than failing the report.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
#ifdef _WIN32
  // gmtime_s takes its arguments in the opposite order to gmtime_r; both fill the caller's struct
  // instead of shared static storage.
  gmtime_s(&parts, &now);
#else
  gmtime_r(&now, &parts);
#endif
  char text[32];
  // The text is 20 characters, well within the 32-byte buffer.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

platform::Status writeReport(const std::string& path, const std::string& json) {
  return files::writeWholeFile(path.c_str(), std::vector<std::uint8_t>(json.begin(), json.end()),
                               files::Devices::Write, files::WhenStopped::Abandon);
}

}  // namespace dumpcheck
