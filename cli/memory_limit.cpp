/*
 * Picks the memory limit in bytes, from the environment first, then from the physical memory.
 */
#include "cli/memory_limit.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>

uint64_t DefaultMemoryLimit()
{
    const char* const variable = getenv("SORVANNE_MEMORY_LIMIT");
    // The digit test turns away "-1", which strtoull would wrap; "512" gives 536870912.
    if (variable != nullptr && isdigit(static_cast<unsigned char>(variable[0])))
        return strtoull(variable, nullptr, 10) << 20;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / kMemoryShareDivisor;
}
