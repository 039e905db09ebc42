// SPDX-License-Identifier: MIT
#include "cli/setting_options.h"

#include <cstdlib>

#include "cli/memory_limit.h"
#include "cli/messages.h"

namespace {

// The highest PPM order, verbose level and number of threads there are.
constexpr int kMaxOrder = 15;
constexpr int kMaxVerbose = 3;
constexpr int kMaxThreads = 512;

// Levels are known by the character code of their digit, not by their value: '3' stands for level
// 3.
bool IsLevelDigit(int id)
{
    return id >= '0' + SV_LEVEL_MIN && id <= '0' + SV_LEVEL_MAX;
}

}  // namespace

void AddSettingOptions(std::vector<OptionRow>* table)
{
    table->insert(table->end(),
                  {
                      {'a', 'a', "method", OptionValue::kRequired},
                      {'g', 'g', "merge", OptionValue::kNone},
                      {'o', 'o', "order", OptionValue::kRequired},
                      {'t', 't', "delta", OptionValue::kDigits},
                      {'v', 'v', "verbose", OptionValue::kDigits},
                      {'T', 'T', "threads", OptionValue::kRequired},
                      {'m', 'm', "memory", OptionValue::kRequired},
                      {kLevelOption, 0, "level", OptionValue::kRequired},
                      {kFastOption, 0, "fast", OptionValue::kNone},
                      {kBestOption, 0, "best", OptionValue::kNone},
                  });
    // The digit is both id and short letter, and there is no long name; IsLevelDigit later
    // recognises these rows by the same bounds.
    for (char digit = '0' + SV_LEVEL_MIN; digit <= '0' + SV_LEVEL_MAX; digit++)
        table->push_back({digit, digit, nullptr, OptionValue::kNone});
}

void StartSettings(CommandLineSettings* settings)
{
    // The library's defaults must come first, as the call would otherwise overwrite the thread
    // count set after it.
    sv_settings_init(&settings->Settings);
    settings->Settings.threads = 0;
}

// Must list the same ids as AddSettingOptions and TakeSettingOption: a row added there but not
// here would not be recognised as a setting.
bool IsSettingOption(const OptionMet& option)
{
    switch (option.Row->Id) {
    case 'a':
    case 'g':
    case 'o':
    case 't':
    case 'v':
    case 'T':
    case 'm':
    case kLevelOption:
    case kFastOption:
    case kBestOption:
        return true;
    default:
        return IsLevelDigit(option.Row->Id);
    }
}

std::string TakeSettingOption(const OptionMet& option, ShowWord show, CommandLineSettings* settings)
{
    sv_settings& s = settings->Settings;
    switch (option.Row->Id) {
    case 'a':
        // The field is written before the check, so after an unknown name it holds a negative
        // value; the caller must stop on the error text and not use the settings.
        s.method = sv_method_from_name(option.Value);
        if (s.method < 0)
            return "unknown method \"" + show(option.Value) + "\" (store, lzh, bwt or ppm)";
        return "";
    case 'g':
        s.merge_blocks = 1;
        return "";
    case 'o':
        return ReadWholeNumber(option, 0, kMaxOrder, show, &s.order);
    case 't':
        // -1 stays only when no value came with the option; with "-t 5" the number read replaces
        // it. The upper bound is MaxDelta, which the program must set before parsing, since its
        // initial 0 would admit no other distance.
        s.delta = -1;
        return option.Value != nullptr ? ReadWholeNumber(option, 0, settings->MaxDelta, show, &s.delta) : "";
    case 'v':
        // The same pattern as for -t: 1 stands unless a number from 0 to 3 follows.
        s.verbose = 1;
        return option.Value != nullptr ? ReadWholeNumber(option, 0, kMaxVerbose, show, &s.verbose) : "";
    case 'T':
        return ReadWholeNumber(option, 0, kMaxThreads, show, &s.threads);
    case 'm':
        // Marked apart from the value, because -m 0 is a valid choice (no limit) and must not be
        // taken for a missing option.
        settings->MemoryGiven = true;
        if (!ReadMemorySize(option.Value, &s.memory_limit))
            return "option " + option.Written + " needs a whole number with an optional K, M or G, not \"" +
                show(option.Value) + "\"";
        return "";
    case kLevelOption:
        return ReadWholeNumber(option, SV_LEVEL_MIN, SV_LEVEL_MAX, show, &s.level);
    case kFastOption:
        s.level = SV_LEVEL_MIN;
        return "";
    case kBestOption:
        s.level = SV_LEVEL_MAX;
        return "";
    default:
        // '7' - '0' gives level 7. An id that is neither listed above nor a level digit changes
        // nothing and reports no error.
        if (IsLevelDigit(option.Row->Id))
            s.level = option.Row->Id - '0';
        return "";
    }
}

// Call it after all options are read, as only then is MemoryGiven final; called earlier, it could
// end the run over an environment value that a later -m would have overridden.
void TakeDefaultMemoryLimit(ShowWord show, CommandLineSettings* settings)
{
    if (settings->MemoryGiven)
        return;
    const std::string error = DefaultMemoryLimit(show, &settings->Settings.memory_limit);
    if (!error.empty()) {
        Complain("%s", error.c_str());
        exit(1);
    }
}
