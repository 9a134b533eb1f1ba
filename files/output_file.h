// Output files that never cost the user an earlier file: the ROM dumps and
// save files of the programs, and the virtual cartridge file.
//
// A new name or an existing regular file is written under a temporary name
// in the same folder, flushed to disk, and renamed over the target only when
// the writer says the new file is good; the folder is then flushed too, so
// the rename survives a power cut. Until then the earlier file stays as it
// was, and a new file that is given up leaves nothing behind.
//
// A symbolic link stands for the file it leads to: that file is replaced
// the same way, in its own folder, and the link stays. A link that leads to
// nothing yet gets that file created the same way.
//
// The target's folder is held open from the start and the temporary file is
// made, renamed and removed relative to it, so a name that is within the
// system's path limit always works: the temporary name never has to fit
// beside the folder's own path. A name too long for its folder is refused
// when the file is created, before anything is written.
//
// An existing regular file the user may not write is refused like a file
// that cannot be opened: renaming over it would get round its protection.
// A replaced file keeps its permission bits (and its owner, where the
// process may give it away).
//
// A target that exists and is not a regular file (a device such as
// /dev/null, a FIFO, a folder, a link to one of those) is opened and written
// directly and never renamed over or removed: replacing it would destroy a
// device node or a link instead of writing to it.
//
// On Windows (output_file_win32.cpp) the same promises hold with its own
// means: a file with the read-only attribute is refused, device names (NUL,
// CON, COM1, \\.\...) are written directly, a replaced file keeps its
// attributes, and every file is binary.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/input_file.h"
#include "platform/status.h"

namespace files {

// Whether a stop request (Ctrl-C, SIGTERM, SIGHUP) that has arrived cancels
// a commit. A stopped run replaces no output file: the earlier file stays
// and the new one is removed. The virtual cartridge file stands for the
// cartridge itself, which keeps what was done to it whatever stopped the run,
// so it is saved all the same.
enum class WhenStopped { Abandon, Commit };

enum class OutputTarget {
  Replace,  // missing, a regular file, or a link to one or to nothing: temporary file, renamed
  Direct,   // anything else that exists: written in place
  Refused,  // a regular file the user may not write
};

// What writing to a path means, decided from the path itself before
// anything is created.
struct OutputPlan {
  OutputTarget kind = OutputTarget::Direct;
  std::string target;        // Replace: the name renamed over at the end
  bool hadEarlier = false;   // Replace: a regular file is there now
  struct stat earlier {};    // and its mode and owner
  unsigned long earlierAttributes = 0;  // Windows: and its file attributes
};
OutputPlan planOutput(const char* path);

struct OutputFile {
  std::string path;      // the name the user gave
  std::string target;    // the name replaced at the end: path, or where a link leads
  std::string tempPath;  // the new file's name until it is committed, for messages; empty when direct
  std::string tempName;  // the same, within the target's folder
  std::string targetName;  // the target's name within its folder
  int folderFd = -1;     // the target's folder, held until the file is settled
  bool direct = false;   // written in place: nothing to commit, nothing to read back
  bool hadEarlier = false;
  unsigned long earlierAttributes = 0;  // Windows: the earlier file's attributes
  int fd = -1;  // on Windows the C library's descriptor of the file's handle
  bool settled = false;  // committed or abandoned
  WhenStopped whenStopped = WhenStopped::Abandon;
  bool stopped = false;  // the commit was cancelled by a stop request: nothing to report
  std::string error;     // why the last step failed, for messages

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // A file that was neither committed nor abandoned is abandoned.
  ~OutputFile();
};

// Whether a target that is not a regular file is written in place or
// refused (the virtual cartridge file never goes into a device or FIFO).
enum class Devices { Write, Refuse };

// Creates the temporary file, or opens a direct target (truncating it).
// False when that is not possible, the target is refused or the wait for a
// FIFO's reader is cut short by a signal; nothing is left behind then.
bool createOutputFile(OutputFile& file, const char* path, Devices devices = Devices::Write);
// Every byte or false (a full disk, a file size limit, a device that refuses).
bool writeOutputFile(OutputFile& file, const std::uint8_t* bytes, std::size_t count);
// Flushes the new file to disk and closes it. It keeps its temporary name, so
// that it can be read back from there, until it is committed or abandoned.
// False when the data may not be on disk; the new file is abandoned then.
bool closeOutputFile(OutputFile& file);
// Renames the closed new file over the target and flushes the folder. False
// when that failed, when something that is not a regular file has taken the
// target's name meanwhile, or when a stop has been requested (see
// WhenStopped; stopped is set then); the new file is removed then and
// whatever has the name is untouched. A direct target has nothing to commit.
bool commitOutputFile(OutputFile& file);
// closeOutputFile, then commitOutputFile.
bool finishOutputFile(OutputFile& file);
// Closes and removes the new file; an earlier file stays as it was.
void abandonOutputFile(OutputFile& file);
// Reads back a closed new file that is not committed yet, as readWholeFile
// reads a file (files/input_file.h).
FileRead readBackOutputFile(const OutputFile& file, std::uint64_t maxSize, std::vector<std::uint8_t>& bytes);

// The whole content of path in one go, by the rules above; the message says
// why it failed.
platform::Status writeWholeFile(const char* path, const std::vector<std::uint8_t>& bytes, Devices devices,
                                WhenStopped whenStopped);

}  // namespace files
