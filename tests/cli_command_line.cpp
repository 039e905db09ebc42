// SPDX-License-Identifier: MIT
// The command-line reader both programs share: what it makes of bundles,
// long options, values attached or next, "--" and "-", the sizes the
// memory limit takes, and the levels.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/memory_limit.h"
#include "cli/setting_options.h"

namespace {

// One row for each way an option can take a value. "test" has no letter, so its Short is 0 and its
// first field, 256, lies outside the range of a byte and cannot equal any letter's code.
const std::vector<OptionRow> kTable = {
    {'d', 'd', "decompress", OptionValue::kNone}, {'g', 'g', "merge", OptionValue::kNone},
    {'o', 'o', "order", OptionValue::kRequired},  {'v', 'v', "verbose", OptionValue::kDigits},
    {256, 0, "test", OptionValue::kNone},
};

// Passed wherever the readers want a function to render a word for an error text. It returns the
// word unchanged, so the expected errors below hold exactly what was typed.
std::string Plain(const char* word)
{
    return word;
}

// What the reader made of `line` (words split at spaces): each option as
// "letter=value" (or the long name), then "|" and the names; or "error: ...".
std::string Read(const std::string& line)
{
    // The reader skips the first word as the program's name: "a b" yields only the names a and b.
    std::vector<std::string> words = {"prog"};
    std::istringstream in(line);
    // Extraction with >> never yields an empty word, so '' stands for one.
    for (std::string word; in >> word;)
        words.push_back(word == "''" ? "" : word);
    // Filled only once words is complete: a later push_back could move the strings and leave these
    // pointers dangling.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    std::string seen;
    // The handler's result steers the reader: an empty string lets it go on, any other text ends
    // the reading and becomes the error.
    const auto take = [&](const OptionMet& option) -> std::string {
        if (option.Row->Short != 0)
            seen += option.Row->Short;
        else
            seen += option.Row->Long;
        // A null Value means no value was given, an empty one that it was given as empty: "-v a"
        // records "v", while "--order= a" records "o=".
        if (option.Value != nullptr)
            seen.append("=").append(option.Value);
        seen += ' ';
        return option.Value != nullptr && std::string(option.Value) == "bad" ? "the handler's error" : "";
    };
    std::vector<const char*> names;
    std::string error;
    // On a fault the options already taken are left out of the result, so "-dgx" gives the error
    // alone, without "d g".
    if (!ReadCommandLine(static_cast<int>(argv.size()), argv.data(), kTable, take, Plain, &names, &error))
        return "error: " + error;
    seen += "|";
    for (const char* name : names)
        seen += std::string(" ") + name;
    return seen;
}

// Options are recognised after names too, until "--" ends them; a lone "-" is a name. The first
// "--" is dropped, a second one is kept as a name.
TEST(CommandLine, ReadsAsGetoptLongReads)
{
    // The digits kind takes the next word only if it is all digits: "-v 2 a" gives v=2, but "-v
    // 2024.log" leaves the word as a name. An attached value needs only to begin with a digit, so
    // "-vd" is two options and "-v2x" is one with the value 2x. The long form takes a value only
    // after "=".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a b", "| a b"},
        {"-dg a", "d g | a"},
        {"a -d b", "d | a b"},
        {"-o5 a", "o=5 | a"},
        {"-o 5 a", "o=5 | a"},
        {"-go5", "g o=5 |"},
        {"-o -d", "o=-d |"},  // a required value is taken whatever it is
        {"--order=5 --order 6", "o=5 o=6 |"},
        {"--order= a", "o= | a"},
        {"-v a", "v | a"},
        {"-v 2 a", "v=2 | a"},
        {"-v2 a", "v=2 | a"},
        {"-vd a", "v d | a"},
        {"-v 2024.log", "v | 2024.log"},
        {"-v2x", "v=2x |"},  // for the handler to refuse
        {"--verbose 2", "v | 2"},
        {"--verbose=2", "v=2 |"},
        {"--test a", "test | a"},
        {"- -d", "d | -"},
        {"-- -d -", "| -d -"},
        {"-d -- --", "d | --"},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(Read(line), expected) << line;
}

TEST(CommandLine, FaultsAreNamed)
{
    // A fault in a bundle names the single letter, not the bundle. An empty value after "=" still
    // counts as a value, hence the error for "--test=".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"-x", "error: unknown option \"-x\""},
        {"-dgx", "error: unknown option \"-x\""},
        {"--decompres", "error: unknown option \"--decompres\""},
        {"--dec", "error: unknown option \"--dec\""},  // no abbreviations
        {"--Decompress", "error: unknown option \"--Decompress\""},
        {"-o", "error: option -o needs a value"},
        {"a --order", "error: option --order needs a value"},
        {"--merge=1", "error: option --merge takes no value"},
        {"--test=", "error: option --test takes no value"},
        {"-o bad -x", "error: the handler's error"},  // the first fault ends the reading
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(Read(line), expected) << line;
}

TEST(CommandLine, WholeNumbersWithinTheirRange)
{
    // Both ends of the range are allowed. The twenty nines exceed 64 bits and must still be
    // reported as out of range, not wrap into it. Leading zeros do not mean octal.
    const OptionRow row{'o', 'o', "order", OptionValue::kRequired};
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"0", ""},
        {"15", ""},
        {"007", ""},
        {"16", "option -o takes 0 to 15, not 16"},
        {"99999999999999999999", "option -o takes 0 to 15, not 99999999999999999999"},
        {"", "option -o needs a whole number, not \"\""},
        {"5x", "option -o needs a whole number, not \"5x\""},
        {"-1", "option -o needs a whole number, not \"-1\""},
        {"+1", "option -o needs a whole number, not \"+1\""},
    };
    for (const auto& [text, expected] : cases) {
        int value = -1;
        EXPECT_EQ(ReadWholeNumber(OptionMet{&row, text, "-o"}, 0, 15, Plain, &value), expected) << text;
        if (expected.empty()) {
            EXPECT_EQ(value, std::stoi(text)) << text;
        }
    }
}

TEST(MemoryLimit, SizesInMiBOrWithTheirUnit)
{
    // A bare number counts MiB, so 64 and 65536K both give 67108864 bytes. The last row is the
    // largest whole GiB count that fits: (2^34 - 1) * 2^30 = 2^64 - 2^30.
    const std::vector<std::pair<const char*, uint64_t>> sizes = {
        {"0", 0},
        {"64", 64u << 20},
        {"64M", 64u << 20},
        {"64m", 64u << 20},
        {"65536K", 64u << 20},
        {"65536k", 64u << 20},
        {"1G", uint64_t{1} << 30},
        {"0G", 0},
        {"17179869183G", uint64_t{17179869183} << 30},
    };
    for (const auto& [text, bytes] : sizes) {
        // No row expects 1, so a call that succeeds without storing its result is caught, even
        // where the size is 0.
        uint64_t read = 1;
        EXPECT_TRUE(ReadMemorySize(text, &read)) << text;
        EXPECT_EQ(read, bytes) << text;
    }
    // 17179869184G is exactly 2^64 bytes, one GiB too many; 18446744073709551616K overflows in its
    // digits, before the unit is applied. A refused text must leave the output untouched.
    for (const char* text : {"", "M", "0x10", "1e3", "10abc", "-1", "1.5G", "5 M", "5MB", "1T", "17179869184G",
                             "18446744073709551616K", "99999999999999999999999"}) {
        uint64_t read = 1;
        EXPECT_FALSE(ReadMemorySize(text, &read)) << text;
        EXPECT_EQ(read, 1u) << text;
    }
}

// The level as both programs read it, or the error: -1 to -9 alone or in
// bundles, --level, --fast and --best, the last one given counting.
std::string LevelOf(const std::string& line)
{
    std::vector<OptionRow> table;
    AddSettingOptions(&table);
    std::vector<std::string> words = {"prog"};
    std::istringstream in(line);
    for (std::string word; in >> word;)
        words.push_back(word);
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    CommandLineSettings settings;
    // The defaults come first, so a line without a level option reports the default, 3.
    sv_settings_init(&settings.Settings);
    settings.MaxDelta = 7;
    const auto take = [&](const OptionMet& option) { return TakeSettingOption(option, Plain, &settings); };
    std::vector<const char*> names;
    std::string error;
    if (!ReadCommandLine(static_cast<int>(argv.size()), argv.data(), table, take, Plain, &names, &error))
        return "error: " + error;
    return std::to_string(settings.Settings.level);
}

TEST(SettingOptions, LevelsByDigitOptionOrName)
{
    // Neighbouring digits in a bundle are refused together and named together, as "-12" in "-g12",
    // instead of being read as two levels. Next to a letter a single digit is a level, as in "-9g"
    // and "-g5". In "-v -4" the second word is not all digits, so -v takes no value and -4 sets
    // the level.
    const struct {
        const char* Line;
        const char* Expected;
    } cases[] = {
        {"", "3"},
        {"-1", "1"},
        {"-9", "9"},
        {"-9g", "9"},
        {"-g5", "5"},
        {"-t 7 -2", "2"},  // -2 is no distance: an option
        {"-v -4", "4"},
        {"--level=6", "6"},
        {"--level 6", "6"},
        {"--fast", "1"},
        {"--best", "9"},
        {"-9 --fast", "1"},
        {"--best -3", "3"},
        {"-0", "error: unknown option \"-0\""},
        {"-19", "error: unknown option \"-19\""},  // no zstd level: not -1 -9
        {"-10", "error: unknown option \"-10\""},
        {"-g12", "error: unknown option \"-12\""},
        {"-t7 -o12 -4", "4"},  // values attached are no options
        {"--level=0", "error: option --level takes 1 to 9, not 0"},
        {"--level=10", "error: option --level takes 1 to 9, not 10"},
        {"--level=x", "error: option --level needs a whole number, not \"x\""},
        {"--level", "error: option --level needs a value"},
        {"--fast=1", "error: option --fast takes no value"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LevelOf(c.Line), c.Expected) << c.Line;
}

}  // namespace
