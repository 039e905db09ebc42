#include "cli/setting_options.h"

#include <cctype>
#include <climits>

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
        if (value > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(value);
}

// Takes the next argument as a number when it begins with a digit.
void TakeNumber(int argc, char** argv, int* index, int* setting)
{
    if (*index + 1 < argc && StartsWithDigit(argv[*index + 1]))
        *setting = LeadingNumber(argv[++*index]);
}

}  // namespace

OptionResult ParseSettingOption(int argc, char** argv, int* index, sv_settings* settings)
{
    switch (argv[*index][1]) {
    case 'a':
        if (*index + 1 >= argc)
            return OptionResult::kMissingMethod;
        settings->method = sv_method_from_name(argv[++*index]);
        return settings->method < 0 ? OptionResult::kUnknownMethod : OptionResult::kTaken;
    case 'g':
        settings->merge_blocks = 1;
        return OptionResult::kTaken;
    case 'o':
        TakeNumber(argc, argv, index, &settings->order);
        return OptionResult::kTaken;
    case 't':
        settings->delta = -1;
        TakeNumber(argc, argv, index, &settings->delta);
        return OptionResult::kTaken;
    case 'v':
        settings->verbose = 1;
        TakeNumber(argc, argv, index, &settings->verbose);
        return OptionResult::kTaken;
    case 'T':
        // Threads: a number, or 0 (also alone) for one per core.
        settings->threads = 0;
        TakeNumber(argc, argv, index, &settings->threads);
        return OptionResult::kTaken;
    case 'm': {
        // The memory limit in MiB; 0 lifts it. Without a number, no change.
        int mebibytes = -1;
        TakeNumber(argc, argv, index, &mebibytes);
        if (mebibytes >= 0)
            settings->memory_limit = static_cast<uint64_t>(mebibytes) << 20;
        return OptionResult::kTaken;
    }
    default:
        return OptionResult::kNotSetting;
    }
}
