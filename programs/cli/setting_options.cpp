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

}  // namespace

void AddSettingOptions(std::vector<OptionSpec>* table)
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
                  });
}

void StartSettings(CommandLineSettings* settings)
{
    sv_settings_init(&settings->Settings);
    settings->Settings.threads = 0;
}

bool IsSettingOption(const OptionMet& option)
{
    switch (option.Spec->Id) {
    case 'a':
    case 'g':
    case 'o':
    case 't':
    case 'v':
    case 'T':
    case 'm':
        return true;
    default:
        return false;
    }
}

std::string TakeSettingOption(const OptionMet& option, ShowWord show, CommandLineSettings* settings)
{
    sv_settings& s = settings->Settings;
    switch (option.Spec->Id) {
    case 'a':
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
        s.delta = -1;
        return option.Value != nullptr ? ReadWholeNumber(option, 0, settings->MaxDelta, show, &s.delta) : "";
    case 'v':
        s.verbose = 1;
        return option.Value != nullptr ? ReadWholeNumber(option, 0, kMaxVerbose, show, &s.verbose) : "";
    case 'T':
        return ReadWholeNumber(option, 0, kMaxThreads, show, &s.threads);
    case 'm':
        settings->MemoryGiven = true;
        if (!ReadMemorySize(option.Value, &s.memory_limit))
            return "option " + option.Written + " needs a whole number with an optional K, M or G, not \"" +
                show(option.Value) + "\"";
        return "";
    default:
        return "";
    }
}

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
