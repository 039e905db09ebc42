// SPDX-License-Identifier: MIT
// The patterns that select members for d, l, t, x and p: wildcards matched
// against the whole stored name, and the note of which ones matched.
#pragma once

#include <vector>

#include "archiver/commands.h"
#include "sorvanne.h"

// Whole-name wildcard match, byte by byte: '*' any run of bytes, '?' one
// byte. No special meaning for '/' or '.'.
bool Match(const char* name, const char* pattern);

// The patterns of a command that reads the archive (the job's Args), and
// which of them have matched a member.
class Selection {
public:
    explicit Selection(const ArchiverJob& job);

    // True when there are no patterns or any of them matches the member's
    // name up to its first zero byte. Every pattern is tried, so that each
    // one that matches is noted.
    bool Picks(const sv_member& member);

    // An error line for each pattern that matched nothing; false if any.
    bool AllMatched() const;

private:
    const char* const* patterns_;
    int count_;
    std::vector<bool> matched_;
};
