// SPDX-License-Identifier: MIT
// The archiver's help: what --help prints on the standard output. The usage
// text of a wrong command line stays in main.cpp, unchanged, for the scripts
// that compare it.
#pragma once

// The usage line with `progName`, then one line for each command and for
// each option, with its default.
void PrintHelp(const char* progName);
