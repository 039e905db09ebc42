// The command-line options that both programs share: they fill in the
// engine's settings. Only the second character of an option is looked at;
// a value must be a separate argument.
#pragma once

enum class OptionResult {
    kTaken,          // a setting option, with its value if it took one
    kNotSetting,     // some other option: the program decides
    kUnknownMethod,  // -a named no method
    kMissingMethod,  // -a was the last argument
};

// Parses argv[*index] (which begins with '-'): -a <algo> (upper-cased in
// place), -g, -o <order>, -t [<delta>], -v [<level>]. A value is taken only
// when it begins with a digit (any word for -a); *index then moves onto it.
[[nodiscard]] OptionResult ParseSettingOption(int argc, char** argv, int* index);
