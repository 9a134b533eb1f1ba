// Standard input, output and error that a program was started without.
#pragma once

namespace files {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Called
// first thing in every program: a program started with stdout closed (as
// some daemons and cron setups do) would otherwise hand descriptor 1 to the
// first file it opens, and its texts would be written into that file. False
// when /dev/null cannot be opened; the program must not go on then.
bool reopenClosedStandardStreams();

// Called last thing in every program: flushes stdout and tells whether
// everything printed reached it. A reader that went away (a closed pipe, as
// with `| head`) is no failure: the work is done and nobody is left to read
// the rest. Any other write error (a full disk, /dev/full) means the texts
// the user asked for are lost: one line on stderr,
// "<program>: could not write to standard output" (": <reason>" where it is
// known), and false.
bool finishStandardOutput(const char* program);

}  // namespace files
