/*
 * Recognises the long options by comparing whole arguments; the two that print leave through
 * ExitAfterPrinting, so only --no-progress returns true.
 */
#include "cli/program_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sorvanne.h"

namespace {

[[noreturn]] void ExitAfterPrinting()
{
    // Buffered output may fail only when flushed, so the flush comes first; a full disk then gives
    // status 1.
    const bool written = fflush(stdout) == 0 && ferror(stdout) == 0;
    exit(written ? 0 : 1);
}

}  // namespace

bool TakeLongOption(const char* arg, const ProgramText& program, ProgramOptions* options)
{
    if (strcmp(arg, "--help") == 0) {
        program.PrintHelp(program.InvokedAs);
        ExitAfterPrinting();
    }
    if (strcmp(arg, "--version") == 0) {
        // The library's version is the project's: one number for the whole.
        printf("%s (Sorvanne) %s\n", program.Name, sv_version());
        ExitAfterPrinting();
    }
    if (strcmp(arg, "--no-progress") == 0) {
        options->Progress = false;
        return true;
    }
    return false;
}
