/*
 * Runs the dump-check steps of a romwright run, which share one RunContext. prepareDumpCheck
 * parses the reread count and loads the DATs into the run. checkWrittenFile hashes each written
 * file and matches a ROM against those DATs. It appends every checked file to run.checked in the
 * order the files were written. finishDumpCheck then prints those matches and writes the JSON
 * report. Each step reports its own error and returns false.
 */
#include <cstdio>

#include "dumpcheck/report.h"
#include "romwright/app/run.h"

namespace romwright {

bool prepareDumpCheck(RunContext& run) {
  const RunOptions& options = run.options;
  if (options.rereadText) {
    int rereads = 0;
    // Text that is not a number from 0 to kMostRereads stops the run here; without --reread,
    // run.rereads keeps the value it already had.
    if (!dumpcheck::parseRereads(*options.rereadText, rereads)) {
      cartlink::report(*run.reporter, "ERROR: --reread takes a number from 0 to %d, not %s\n",
                       dumpcheck::kMostRereads, options.rereadText->c_str());
      return false;
    }
    run.rereads = rereads;
  }
  const platform::Status loaded = dumpcheck::loadDats(options.check, run.dats);
  if (!loaded.ok()) {
    cartlink::report(*run.reporter, "ERROR: %s\n", loaded.message.c_str());
    return false;
  }
  return true;
}

bool checkWrittenFile(RunContext& run, dumpcheck::FileRole role, const std::string& path,
                      const std::vector<std::uint8_t>& bytes, const std::string& verify,
                      const std::optional<dumpcheck::VoteOutcome>& votes) {
  // When no hashes are wanted nothing is appended, so finishDumpCheck lists no file for this
  // write.
  if (!dumpcheck::wantsHashes(run.options.check)) return true;
  dumpcheck::CheckedFile file;
  file.role = role;
  file.path = path;
  file.verify = verify;
  file.votes = votes;
  if (!dumpcheck::hashBytes(bytes.data(), bytes.size(), file.hashes)) {
    cartlink::report(*run.reporter, "ERROR: No digests of %s: the digest library failed\n", path.c_str());
    return false;
  }
  bool ok = true;
  if (role == dumpcheck::FileRole::Rom) {
    // Only a ROM is matched against the DATs; a run without a header passes an empty title.
    file.match = dumpcheck::matchDump(run.dats, file.hashes, run.header ? run.header->title : "");
    if (run.options.check.datName && file.match.rom != nullptr) {
      const platform::Status saved = dumpcheck::writeUnderDatName(file, bytes.data(), bytes.size(), file.datNamePath);
      if (!saved.ok()) {
        cartlink::report(*run.reporter, "ERROR: Not saved under the DAT's name: %s\n", saved.message.c_str());
        // A failed save still appends the file with its hashes and match; only the return value
        // records the failure.
        ok = false;
      }
    }
  }
  run.checked.push_back(std::move(file));
  return ok;
}

bool finishDumpCheck(RunContext& run, const std::vector<std::string>& args, bool succeeded) {
  const dumpcheck::CheckOptions& check = run.options.check;
  if (!check.datPaths.empty()) {
    for (const dumpcheck::CheckedFile& file : run.checked) {
      cartlink::reportText(*run.reporter, dumpcheck::checkedFileText(file, run.dats, true));
      if (!file.datNamePath.empty()) cartlink::report(*run.reporter, "  Saved as %s\n", file.datNamePath.c_str());
    }
    if (!run.checked.empty()) cartlink::report(*run.reporter, "\n");
  }
  // The DAT listing above is printed whether or not a report file was asked for.
  if (!check.reportPath) return true;
  dumpcheck::RunReport report;
  report.program = "romwright";
  report.version = "1.0";
  // args[0] is the program path, so the report keeps only the arguments after it.
  if (!args.empty()) report.arguments.assign(args.begin() + 1, args.end());
  if (run.options.romReadPath) report.operations.push_back("read ROM");
  if (run.options.sramReadPath) report.operations.push_back("read save RAM");
  report.header = run.header;
  report.files = run.checked;
  report.succeeded = succeeded;
  const std::string json = dumpcheck::reportJson(report, run.dats, check, dumpcheck::utcNow());
  if (!dumpcheck::writeReport(*check.reportPath, json).ok()) {
    cartlink::report(*run.reporter, "ERROR: Could not write %s\n", check.reportPath->c_str());
    return false;
  }
  return true;
}

}  // namespace romwright
