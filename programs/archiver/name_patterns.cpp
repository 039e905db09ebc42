// SPDX-License-Identifier: MIT
#include "archiver/name_patterns.h"

#include <string>

#include "archiver/member_names.h"
#include "cli/messages.h"

// Backtracks to the last '*' only: when a later '*' is reached, any earlier
// one can keep its stretch, so this decides the same as trying every stretch
// and takes time proportional to name length times pattern length.
bool Match(const char* name, const char* pattern)
{
    const char* starPattern = nullptr;  // the pattern just after the last '*'
    const char* starName = nullptr;     // where the name stood when it was met
    while (*name != '\0') {
        if (*pattern == '*') {
            while (*pattern == '*')
                pattern++;
            starPattern = pattern;
            starName = name;
        } else if (*pattern != '\0' && (*pattern == '?' || *pattern == *name)) {
            pattern++;
            name++;
        } else if (starPattern != nullptr) {
            pattern = starPattern;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        pattern++;
    return *pattern == '\0';
}

Selection::Selection(const ArchiverJob& job)
    : patterns_(job.Args), count_(job.ArgCount), matched_(static_cast<size_t>(job.ArgCount))
{
}

bool Selection::Picks(const sv_member& member)
{
    const std::string name = MatchedName(member);
    bool picked = count_ == 0;
    for (int i = 0; i < count_; i++) {
        if (Match(name.c_str(), patterns_[i])) {
            matched_[static_cast<size_t>(i)] = true;
            picked = true;
        }
    }
    return picked;
}

bool Selection::AllMatched() const
{
    bool all = true;
    for (int i = 0; i < count_; i++) {
        if (!matched_[static_cast<size_t>(i)]) {
            Error("No member matches \"%s\"", Shown(patterns_[i]).c_str());
            all = false;
        }
    }
    return all;
}
