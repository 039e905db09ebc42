// SPDX-License-Identifier: MIT
#include "foundation/memory.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Charges large arrays to a shared atomic count of bytes before the heap is asked, and takes the
// charge back when the heap refuses or the area is released. Allocate charges first and then gets
// the area from AllocateArea; Release undoes both and must be given the same size, since no size
// is stored with the area. The charge is the size asked for, not the rounded size a large area
// really takes.
bool MemoryBudget::Take(uint64_t bytes)
{
    uint64_t used = inUse_.load(std::memory_order_relaxed);
    do {
        // Written as a subtraction because used + bytes could wrap; the first test keeps limit_ -
        // bytes from wrapping too. With a limit of 100 and 70 in use, 30 more pass and 31 do not.
        // A failed exchange reloads `used`, so the limit is tested again.
        if (limit_ != 0 && (bytes > limit_ || used > limit_ - bytes))
            return false;
    } while (!inUse_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
}

void MemoryBudget::Give(uint64_t bytes)
{
    inUse_.fetch_sub(bytes, std::memory_order_relaxed);
}

bool FailMemoryLimit(Report& report, uint64_t bytes)
{
    const MemoryBudget* const budget = report.Budget();
    const uint64_t limit = budget != nullptr ? budget->Limit() : 0;
    const uint64_t needed = (budget != nullptr ? budget->InUse() : 0) + bytes;
    constexpr uint64_t kMiB = 1 << 20;
    // The need is rounded up and the limit down: one byte over a 64 MiB limit reads as 65 against
    // 64.
    return report.Fail(Status::kMemoryLimit, "Memory limit exceeded: %llu MiB needed, the limit is %llu MiB",
                       static_cast<unsigned long long>((needed + kMiB - 1) / kMiB),
                       static_cast<unsigned long long>(limit / kMiB));
}

void* Allocate(Report& report, size_t bytes, const char* label)
{
    (void)label;
    if (bytes == 0)
        report.Notice("Malloc(0)");
    MemoryBudget* const budget = report.Budget();
    if (budget != nullptr && !budget->Take(bytes)) {
        FailMemoryLimit(report, bytes);
        return nullptr;
    }
    void* const area = AllocateArea(bytes);
    if (area == nullptr) {
        if (budget != nullptr)
            budget->Give(bytes);
        const int shown = bytes > 0x7FFFFFFF ? -1 : static_cast<int>(bytes);
        report.Fail(Status::kNoMemory, "Malloc(%d): malloc() = NULL", shown);
    }
    return area;
}

// A fresh page costs a fault when first touched, dear in a virtual machine:
// a large area takes whole huge pages, a fault each.
void* AllocateArea(size_t bytes)
{
    constexpr size_t kHugePage = size_t{1} << 21;
    if (bytes < kHugePage / 2)
        return malloc(bytes > 0 ? bytes : 1);
    // aligned_alloc wants a multiple of the alignment: 3 MiB becomes 4 MiB.
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* const area = aligned_alloc(kHugePage, rounded);
    if (area != nullptr)
        AdviseHugePages(area, rounded);
    return area;
}

void Release(Report& report, void* area, size_t bytes)
{
    if (area == nullptr)
        return;
    free(area);
    if (report.Budget() != nullptr)
        report.Budget()->Give(bytes);
}

void AdviseHugePages(void* area, size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // The start is rounded up and the end down to 4096, so only pages wholly inside the area are
    // advised.
    const auto start = (reinterpret_cast<uintptr_t>(area) + 4095) & ~uintptr_t{4095};
    const auto end = (reinterpret_cast<uintptr_t>(area) + bytes) & ~uintptr_t{4095};
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)area;
    (void)bytes;
#endif
}
