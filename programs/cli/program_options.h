// SPDX-License-Identifier: MIT
// What a run is asked besides the coding settings: the long options both
// programs take, --help, --version and --no-progress; and the reading of a
// program's whole command line, its own options with those both share.
#pragma once

#include <vector>

#include "cli/command_line.h"
#include "cli/setting_options.h"

// Options about the run itself rather than its bytes.
struct ProgramOptions {
    bool Progress = true;  // a progress line on a terminal; --no-progress clears it
};

// How a program names itself: --version shows `Name`, --help calls
// `PrintHelp` with `InvokedAs` (the first word of the command line, as the
// usage text shows it).
struct ProgramText {
    const char* Name;
    const char* InvokedAs;
    void (*PrintHelp)(const char* invokedAs);
};

// Ids of the long options without a short form, past every letter.
enum : int {
    kHelpOption = 256,
    kVersionOption,
    kNoProgressOption,
    kFirstProgramOption,  // where a program's own long options start
};

// --help, --version and --no-progress.
void AddProgramOptions(std::vector<OptionRow>* table);

// Takes --help and --version, which print on the standard output and end
// the run at once (status 0, or 1 when the output could not be written),
// and --no-progress, which is noted in `options`. False for any other
// option.
bool TakeProgramOption(const OptionMet& option, const ProgramText& program, ProgramOptions* options);

// Reads the command line (see command_line.h) with the options of `own`,
// which `takeOwn` reads, and those both programs share, read into *coding
// and *options. False with *error set at the first fault.
[[nodiscard]] bool ReadProgramCommandLine(int argc, char* const* argv, std::vector<OptionRow> own,
                                          const ProgramText& program, ShowWord show, const OptionHandler& takeOwn,
                                          CommandLineSettings* coding, ProgramOptions* options,
                                          std::vector<const char*>* names, std::string* error);
