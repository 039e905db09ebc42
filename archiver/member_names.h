// Member names: how a file's path becomes a stored name, whether a stored
// name may be written, and how names are shown.
//
// A stored name is untrusted: it may be absolute, climb out with "..",
// hide a part behind a zero byte, or hold escape sequences for the terminal.
#pragma once

#include <string>

#include "archiver/archive.h"

// The name `path` is stored under: `path` without its leading '/' and
// "../" components, so that extracting it stays in the current folder. A
// suffix of `path`. Warns once, on the standard error stream, when it drops
// anything.
const char* StoredName(const char* path);

enum class NameVerdict {
    kSafe,          // relative, no ".." component, no zero byte
    kHoldsZero,     // a zero byte would hide the part of the name after it
    kLeadsOutside,  // absolute, or a ".." component
};

[[nodiscard]] NameVerdict CheckStoredName(const FileInfo& info);

// The whole stored name (zero bytes included) as the terminal may show it.
std::string ShownName(const FileInfo& info);
// A path from the command line as the terminal may show it.
std::string Shown(const char* path);
