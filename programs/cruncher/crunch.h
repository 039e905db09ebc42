// SPDX-License-Identifier: MIT
// The cruncher's files: one input (a file or the standard input) through
// the codec library into one output (a file or the standard output), or
// into nothing for a test.
#pragma once

#include "cli/program_options.h"
#include "sorvanne.h"

// A null path is the standard input (source) or output (destination).
struct CrunchJob {
    const char* Source = nullptr;
    const char* Destination = nullptr;
    sv_settings Settings{};
    ProgramOptions Program;
    bool Force = false;  // -f: replace an existing destination, crunch to a terminal
};

// Writes the crunched stream of the source to the destination. A
// destination that exists is refused unless Force (see destination.h), and
// so is a terminal. Any failure to read or write is fatal, and a named
// destination is then left as it was.
void Crunch(const CrunchJob& job);

// Restores the bytes of the crunched stream, and of every stream that
// follows it (concatenated files). A block that decodes damaged is reported
// with an error line and written all the same; the caller ends with a
// failure status after any error line. A stream that cannot go on is fatal.
// False when bytes after the last stream were left over (a warning says how
// many).
[[nodiscard]] bool Decrunch(const CrunchJob& job);

// Decodes and checks the crunched streams of `path` (null: the standard
// input) as Decrunch does, writing nothing. Every failure is an error line
// naming the file, and the run goes on. True when all was sound.
[[nodiscard]] bool TestStream(const CrunchJob& job, const char* path);
