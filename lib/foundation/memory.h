// SPDX-License-Identifier: MIT
// Memory for the coders' large working arrays: the budget that every
// thread of a run shares, and the areas charged to it through a Report.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "foundation/report.h"

// Memory that the coders of one run (of every thread) may take together for
// their large working arrays. Thread-safe; a limit of 0 means no limit.
class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t limit = 0) : limit_(limit) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    uint64_t Limit() const { return limit_; }
    // Charges `bytes`; false, with nothing charged, when the limit would be
    // passed.
    [[nodiscard]] bool Take(uint64_t bytes);
    void Give(uint64_t bytes);
    // Charges `bytes` whatever the limit: memory in use all along that was
    // left out of the count for a while (given back, then taken back).
    void TakeBack(uint64_t bytes) { inUse_.fetch_add(bytes, std::memory_order_relaxed); }
    uint64_t InUse() const { return inUse_.load(std::memory_order_relaxed); }

private:
    const uint64_t limit_;
    std::atomic<uint64_t> inUse_{0};
};

// An area of `bytes` bytes, uninitialised, charged to the report's budget.
// Null after a failure: "Malloc(%d): malloc() = NULL" when the heap refuses,
// the memory limit's message when the budget does. A size of 0 notes
// "Malloc(0)" (see Report::Notice) and still yields an area.
void* Allocate(Report& report, size_t bytes, const char* label);
// The area alone, not charged (null when the heap refuses); freed by free.
void* AllocateArea(size_t bytes);
void Release(Report& report, void* area, size_t bytes);

// Fails the report with the memory limit's message for `bytes` more.
bool FailMemoryLimit(Report& report, uint64_t bytes);

// Asks for huge pages under the whole pages of [area, area + bytes), for
// large tables reached at random. A hint only: where the system has no such
// thing, or refuses, nothing changes.
void AdviseHugePages(void* area, size_t bytes);
