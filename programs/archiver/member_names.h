// SPDX-License-Identifier: MIT
// Member names: how a file's path becomes a stored name, whether a stored
// name may be written, and how names are shown.
//
// A stored name is untrusted: it may be absolute, climb out with "..",
// hide a part behind a zero byte, or hold escape sequences for the terminal.
#pragma once

#include <cstddef>
#include <string>

#include "sorvanne.h"

// The name `path` is stored under: `path` without a leading '/' and
// without all up to its last ".." component, so that extracting it stays in
// the current folder. A suffix of `path`. Warns once, on the standard error stream, when it drops
// anything.
const char* StoredName(const char* path);
// The same, without a word.
const char* StrippedName(const char* path);

enum class NameVerdict {
    kSafe,          // relative, no ".." component, no zero byte
    kHoldsZero,     // a zero byte would hide the part of the name after it
    kLeadsOutside,  // absolute, or a ".." component
};

[[nodiscard]] NameVerdict CheckStoredName(const sv_member& member);

// The stored name up to its first zero byte, as patterns see it.
std::string MatchedName(const sv_member& member);
// The whole stored name (zero bytes included) as the terminal may show it.
std::string ShownName(const sv_member& member);
// A path from the command line as the terminal may show it.
std::string Shown(const char* path);
