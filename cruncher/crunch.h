// The cruncher's files: one input (a file or the standard input) through
// the codec library into one output (a file or the standard output).
#pragma once

#include "cli/program_options.h"
#include "sorvanne.h"

// A null path is the standard input (source) or output (destination).
struct CrunchJob {
    const char* Source;
    const char* Destination;
    sv_settings Settings;
    ProgramOptions Program;
};

// Writes the crunched stream of the source to the destination. Any failure
// to read or write is fatal, and a named destination is then left as it
// was (see destination.h).
void Crunch(const CrunchJob& job);

// Restores the bytes of the crunched stream. A block that decodes damaged is
// reported with an error line and written all the same; the caller ends with
// a failure status after any error line. A stream that cannot go on is fatal.
void Decrunch(const CrunchJob& job);
