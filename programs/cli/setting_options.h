// SPDX-License-Identifier: MIT
// The command-line options that both programs share and that fill in the
// coding settings: their rows of the option table, and the reading of each
// value, checked as it is read.
#pragma once

#include <vector>

#include "cli/command_line.h"
#include "sorvanne.h"

// -a --method, -g --merge, -o --order, -t --delta, -v --verbose,
// -T --threads and -m --memory, each known by its letter; the levels -1 to
// -9 by their digit, and --level, --fast (-1) and --best (-9).
void AddSettingOptions(std::vector<OptionRow>* table);

// Ids of the level's long options, past every letter and digit.
enum : int {
    kLevelOption = 200,
    kFastOption,
    kBestOption,
};

struct CommandLineSettings {
    sv_settings Settings;
    int MaxDelta = 0;          // what the container holds: 7 in a stream, 255 in an archive
    bool MemoryGiven = false;  // -m was given: the default is not looked for
};

// The settings before the options are read: the library's defaults, but
// for the programs' own default of one thread per core (-T 0).
void StartSettings(CommandLineSettings* settings);

// Whether `option` is one of the above.
bool IsSettingOption(const OptionMet& option);

// Reads one of them into `settings`: "" or the error, which names the
// option. -a takes a method name in any case; -o (0 to 15), -T (0 to 512,
// 0 for one per core), --level (1 to 9) and -t and -v (0 to MaxDelta, 0 to
// 3) whole numbers; -m a size (see memory_limit.h). -t alone asks for a
// distance chosen from the data; -v alone is level 1. Of several levels
// the last one counts, as with every option that sets one value.
std::string TakeSettingOption(const OptionMet& option, ShowWord show, CommandLineSettings* settings);

// Sets the memory limit when -m was not given (see memory_limit.h); a
// SORVANNE_MEMORY_LIMIT that holds no size ends the run, status 1, after a
// line that says so.
void TakeDefaultMemoryLimit(ShowWord show, CommandLineSettings* settings);
