// Copies the ROM of the cartridge in the slot into a file, finding the ROM's
// size by itself unless a read-back limit is given.
#pragma once

#include <cstdint>
#include <vector>

#include "files/output_file.h"
#include "romwright/cart/cart_session.h"

namespace romwright {

// The kB the first chunk is compared against for a mirror (the chunk starting
// there), when no limit is given.
inline constexpr int kDumpCheckPointsKb[] = {256, 512, 1024, 1536, 2048, 3072};

// Reads the ROM window of the session's map mode chunk by chunk into the
// file at path: limitKb > 0 reads that many kB rounded up to whole 32 KB
// chunks; 0 stops at the first check point whose chunk repeats the first
// chunk; 4 MB at most. Prints "Reading ROM...", a dot per chunk and the kB
// read. Returns the kB written, or -1 when the dump failed: the file could
// not be created (nothing is sent then), could not be written, or the link
// failed. A failed dump leaves no file under path and an earlier file of that
// name as it was (see files/output_file.h).
//
// A complete dump replaces an earlier file at once, unless keep is given:
// then keep is the file openDumpFile made for path before anything was read
// (detection included), and the dump stays in it, on disk under its
// temporary name, for the caller to read back (files::readBackOutputFile)
// and then commit or abandon. A dump into a device or FIFO (keep->direct)
// has nothing to read back.
//
// bytes, when given, receives a copy of everything written to the file.
int dumpRom(CartSession& session, const char* path, int limitKb,
            files::OutputFile* keep = nullptr, std::vector<std::uint8_t>* bytes = nullptr);

// Reads the first `chunks` chunks of the ROM window of the session's map
// mode into out, one read per chunk, as the comparison phase of a re-flash:
// prints a dot per chunk and nothing else. False when the link failed.
bool readRomChunks(CartSession& session, std::uint32_t chunks, std::vector<std::uint8_t>& out);

// Creates the file a dump goes into. When it cannot be, reports "Reading
// ROM..." and "ERROR: Could not open PATH", as dumpRom does, and is false.
bool openDumpFile(CartSession& session, files::OutputFile& file, const char* path);

}  // namespace romwright
