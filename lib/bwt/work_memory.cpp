// SPDX-License-Identifier: MIT
#include "bwt/work_memory.h"
#include "foundation/memory.h"

#include <cstdlib>

namespace {

// From this size on, one huge page costs less than the small pages it
// replaces would (a page fault can cost tens of microseconds in a virtual
// machine).
constexpr size_t kLargeBytes = size_t{1} << 16;
constexpr size_t kHugePage = size_t{1} << 21;

}  // namespace

// Large areas are kept for the next block instead of going back to the
// heap. Every block asks for the same few sizes, and a heap given such
// aligned areas back keeps them apart, so a long run held several blocks'
// worth of arrays (70 MB after 20 blocks of 2 MiB, against 14 MB for one);
// kept, they make one set, and their pages are already mapped.
int WorkMemory::FindKept(size_t bytes) const
{
    int best = -1;
    for (int i = 0; i < kKeptNb; i++) {
        const Kept& k = kept_[i];
        if (k.Area != nullptr && !k.InUse && k.Bytes >= bytes && (best < 0 || k.Bytes < kept_[best].Bytes))
            best = i;
    }
    return best;
}

void* WorkMemory::AllocLarge(size_t bytes)
{
    MemoryBudget* const budget = report_.Budget();
    if (budget != nullptr && !budget->Take(bytes)) {
        FailMemoryLimit(report_, bytes);
        return nullptr;
    }
    void* const area = aligned_alloc(kHugePage, bytes);
    if (area == nullptr) {
        if (budget != nullptr)
            budget->Give(bytes);
        return nullptr;
    }
    AdviseHugePages(area, bytes);
    return area;
}

void WorkMemory::Drop(Kept& k)
{
    free(k.Area);
    if (report_.Budget() != nullptr)
        report_.Budget()->Give(k.Bytes);
    k = Kept{};
}

void* WorkMemory::AllocWork(size_t bytes)
{
    if (bytes < kLargeBytes)
        return malloc(bytes > 0 ? bytes : 1);
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    if (const int i = FindKept(rounded); i >= 0) {
        kept_[i].InUse = true;
        return kept_[i].Area;
    }
    // Kept areas too small for this one are of an earlier, smaller block:
    // give them back rather than keep a set for every size met.
    for (Kept& k : kept_) {
        if (k.Area != nullptr && !k.InUse && k.Bytes < rounded)
            Drop(k);
    }
    for (Kept& k : kept_) {
        if (k.Area == nullptr) {
            void* const area = AllocLarge(rounded);
            if (area != nullptr)
                k = Kept{area, rounded, true};
            return area;
        }
    }
    // Every slot is taken (not with this method's few arrays): a plain area,
    // freed when it is given back.
    return malloc(bytes);
}

void WorkMemory::FreeWork(void* area)
{
    if (area == nullptr)
        return;
    for (Kept& k : kept_) {
        if (k.Area == area) {
            k.InUse = false;
            return;
        }
    }
    free(area);
}

void WorkMemory::ReleaseWork()
{
    for (Kept& k : kept_) {
        if (k.Area != nullptr)
            Drop(k);
    }
}
