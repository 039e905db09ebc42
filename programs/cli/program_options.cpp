// SPDX-License-Identifier: MIT
#include "cli/program_options.h"

#include <cstdio>
#include <cstdlib>

#include "sorvanne.h"

namespace {

// Adds the options both programs share to a program's own table and routes each option met to the
// code that takes it. ReadProgramCommandLine builds the joined table and a handler that tries the
// coding settings, then the shared options, then the program's own. Help and version end the
// process from within that handler, so later arguments are never read.
[[noreturn]] void ExitAfterPrinting()
{
    const bool written = fflush(stdout) == 0 && ferror(stdout) == 0;
    exit(written ? 0 : 1);
}

}  // namespace

void AddProgramOptions(std::vector<OptionRow>* table)
{
    table->insert(table->end(),
                  {
                      {kHelpOption, 0, "help", OptionValue::kNone},
                      {kVersionOption, 0, "version", OptionValue::kNone},
                      {kNoProgressOption, 0, "no-progress", OptionValue::kNone},
                  });
}

bool TakeProgramOption(const OptionMet& option, const ProgramText& program, ProgramOptions* options)
{
    switch (option.Row->Id) {
    case kHelpOption:
        program.PrintHelp(program.InvokedAs);
        // This call doesn't return, which is why the case needs no break before the next one.
        ExitAfterPrinting();
    case kVersionOption:
        // The library's version is the project's: one number for the whole.
        printf("%s (Sorvanne) %s\n", program.Name, sv_version());
        ExitAfterPrinting();
    case kNoProgressOption:
        options->Progress = false;
        return true;
    default:
        return false;
    }
}

bool ReadProgramCommandLine(int argc, char* const* argv, std::vector<OptionRow> own, const ProgramText& program,
                            ShowWord show, const OptionHandler& takeOwn, CommandLineSettings* coding,
                            ProgramOptions* options, std::vector<const char*>* names, std::string* error)
{
    // The table was passed by value, so these rows are added to a copy and the caller's stays as
    // it was.
    AddSettingOptions(&own);
    AddProgramOptions(&own);
    const auto take = [&](const OptionMet& option) {
        if (IsSettingOption(option))
            return TakeSettingOption(option, show, coding);
        // An empty string reports the option as accepted; takeOwn sees only what the two earlier
        // takers declined.
        return TakeProgramOption(option, program, options) ? std::string() : takeOwn(option);
    };
    return ReadCommandLine(argc, argv, own, take, show, names, error);
}
