// SPDX-License-Identifier: MIT
// The command line as getopt_long reads it, from one table of options:
// short options alone or bundled (-dg, -gT2), long ones (--decompress,
// --order=5 or --order 5), options anywhere among the names, "--" to end
// them (what follows is always a name) and a lone "-" as a name.
//
// Three things differ from getopt_long, all so that a slip is never taken
// for something else: a long option must be written whole (no
// abbreviations); an option whose value is optional (-t, -v) takes the
// next argument as its value only when it is all digits, so that
// "-v 2024.log" leaves the name alone; and digits in a row in a bundle are
// one option, so that "-19" is unknown rather than -1 and -9.
//
// Call order: ReadCommandLine with the program's table and a handler, which
// checks each option and its value as they come; then the program looks at
// the names.
#pragma once

#include <functional>
#include <string>
#include <vector>

enum class OptionValue {
    kNone,      // -g, --merge; --merge=1 is an error
    kRequired,  // -o5, -o 5, --order=5, --order 5: the next argument, whatever it is
    kDigits,    // -v, -v2, -v 2 (all digits only), --verbose, --verbose=2
};

struct OptionRow {
    int Id;            // what the handler is told
    char Short;        // 0: no short form
    const char* Long;  // null: no long form
    OptionValue Value;
};

// One option as it was met.
struct OptionMet {
    const OptionRow* Row;
    const char* Value;    // null when none was given
    std::string Written;  // "-o" or "--order", for messages
};

// Takes one option: "" when it is fine, else the text of the error (which
// names the option and says what is wrong with its value).
using OptionHandler = std::function<std::string(const OptionMet&)>;

// How a word from the command line is shown in a message (escaped for the
// terminal by the program).
using ShowWord = std::string (*)(const char* word);

// Reads argv[1] to argv[argc - 1]: each option goes to `handle` in the
// order of the command line, each name is appended to *names. False, with
// *error set ("unknown option \"--decompres\"", "option -o needs a
// value", or the handler's text), at the first fault; nothing after it is
// looked at.
[[nodiscard]] bool ReadCommandLine(int argc, char* const* argv, const std::vector<OptionRow>& table,
                                   const OptionHandler& handle, ShowWord show, std::vector<const char*>* names,
                                   std::string* error);

// A whole number written in decimal digits only, within [low, high]: "" and
// *value set, or the error naming the option ("option -o needs a whole
// number, not \"x\"", "option -o takes 0 to 15, not 16").
std::string ReadWholeNumber(const OptionMet& option, long long low, long long high, ShowWord show, int* value);

// True for a non-empty run of decimal digits.
bool AllDigits(const char* text);
