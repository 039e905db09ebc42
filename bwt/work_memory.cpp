#include "bwt/work_memory.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// From this size on, one huge page costs less than the small pages it
// replaces would (a page fault can cost tens of microseconds in a virtual
// machine).
constexpr size_t kLargeBytes = size_t{1} << 16;
constexpr size_t kHugePage = size_t{1} << 21;

}  // namespace

void* AllocWork(size_t bytes)
{
    if (bytes < kLargeBytes)
        return malloc(bytes > 0 ? bytes : 1);
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* const block = aligned_alloc(kHugePage, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (block != nullptr)
        madvise(block, rounded, MADV_HUGEPAGE);  // a hint: failure changes nothing
#endif
    return block;
}

void FreeWork(void* block)
{
    free(block);
}
