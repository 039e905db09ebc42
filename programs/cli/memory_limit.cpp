// SPDX-License-Identifier: MIT
#include "cli/memory_limit.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>

// Works out a memory limit in bytes, from text such as "512" or "2G" or from the machine's
// physical memory. DefaultMemoryLimit reads the environment variable through ReadMemorySize and
// asks the system only when that variable is unset or empty.
bool ReadMemorySize(const char* text, uint64_t* bytes)
{
    uint64_t number = 0;
    const char* p = text;
    for (; isdigit(static_cast<unsigned char>(*p)); p++) {
        // Leaves room for ten times the number plus a digit up to 9, so the next line can't wrap
        // around.
        if (number > (UINT64_MAX - 9) / 10)
            return false;
        number = number * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (p == text)
        return false;
    // Without a letter the number counts MiB: "512" becomes 512 << 20.
    int shift = 20;
    switch (toupper(static_cast<unsigned char>(*p))) {
    case '\0':
        break;
    case 'K':
        shift = 10;
        break;
    case 'M':
        break;
    case 'G':
        shift = 30;
        break;
    default:
        return false;
    }
    // One letter at most may follow the digits, so "2MB" is refused.
    if (*p != '\0' && p[1] != '\0')
        return false;
    // Refuses a number whose high bits the shift would push out.
    if (number > UINT64_MAX >> shift)
        return false;
    *bytes = number << shift;
    return true;
}

std::string DefaultMemoryLimit(ShowWord show, uint64_t* limit)
{
    const char* const variable = getenv("SORVANNE_MEMORY_LIMIT");
    if (variable != nullptr && variable[0] != '\0') {
        if (ReadMemorySize(variable, limit))
            return "";
        return std::string("SORVANNE_MEMORY_LIMIT needs a whole number with an optional K, M or G, not \"") +
            show(variable) + "\"";
    }
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    *limit = pages <= 0 || pageSize <= 0
        ? 0
        : static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / kMemoryShareDivisor;
    return "";
}
