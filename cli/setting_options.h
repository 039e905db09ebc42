// The command-line options that both programs share: they fill in the
// coding settings. Only the second character of an option is looked at; a
// value must be a separate argument.
#pragma once

#include "sorvanne.h"

enum class OptionResult {
    kTaken,          // a setting option, with its value if it took one
    kNotSetting,     // some other option: the program decides
    kUnknownMethod,  // -a named no method
    kMissingMethod,  // -a was the last argument
};

// Parses argv[*index] (which begins with '-'): -a <algo> (any case), -g,
// -o <order>, -t [<delta>], -v [<level>], -m <MiB> (the memory limit). A
// value is taken only when it begins with a digit (any word for -a);
// *index then moves onto it.
[[nodiscard]] OptionResult ParseSettingOption(int argc, char** argv, int* index, sv_settings* settings);
