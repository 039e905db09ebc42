/*
 * Turns one command-line option at a time into the engine's global settings. ParseSettingOption
 * moves the caller's index onto a value it consumes, and leaves index and settings alone for an
 * option it does not know.
 */
#include "engine/setting_options.h"

#include <cctype>
#include <climits>

#include "engine/engine.h"

namespace {

bool StartsWithDigit(const char* arg)
{
    return isdigit(static_cast<unsigned char>(arg[0])) != 0;
}

// The decimal digits at the start of the argument; values past INT_MAX stay
// at INT_MAX instead of wrapping.
int LeadingNumber(const char* arg)
{
    long long value = 0;
    for (const char* p = arg; isdigit(static_cast<unsigned char>(*p)); p++) {
        value = value * 10 + (*p - '0');
        // Checked after every digit, so value stays within INT_MAX * 10 + 9 and cannot overflow,
        // however long the argument is.
        if (value > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(value);
}

void UpperCase(char* text)
{
    for (char* p = text; *p != '\0'; p++)
        *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
}

// Takes the next argument as a number when it begins with a digit.
void TakeNumber(int argc, char** argv, int* index, int* setting)
{
    if (*index + 1 < argc && StartsWithDigit(argv[*index + 1]))
        *setting = LeadingNumber(argv[++*index]);
}

}  // namespace

OptionResult ParseSettingOption(int argc, char** argv, int* index)
{
    switch (argv[*index][1]) {
    case 'a':
        if (*index + 1 >= argc)
            return OptionResult::kMissingMethod;
        UpperCase(argv[++*index]);
        // For an unknown name Algo stays negative, a value for which EncodeBlock and DecodeBlock
        // do nothing.
        Algo = AlgoFromName(argv[*index]);
        return Algo < 0 ? OptionResult::kUnknownMethod : OptionResult::kTaken;
    case 'g':
        MergeBlocks = 1;
        return OptionResult::kTaken;
    case 'o':
        TakeNumber(argc, argv, index, &Order);
        return OptionResult::kTaken;
    case 't':
        // Set first, so that a bare -t means choosing from the data, while "-t 4" replaces it with
        // 4.
        Delta = -1;
        TakeNumber(argc, argv, index, &Delta);
        return OptionResult::kTaken;
    case 'v':
        Verbose = 1;
        TakeNumber(argc, argv, index, &Verbose);
        return OptionResult::kTaken;
    default:
        return OptionResult::kNotSetting;
    }
}
