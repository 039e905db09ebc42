// SPDX-License-Identifier: MIT
// Working memory of the BWT method: the large per-block arrays of one coder.
//
// The method touches several arrays of N entries per block. Where the system
// offers it, large ones are asked for in huge pages, which cost far fewer
// page faults than the same bytes in small pages, and they are kept for the
// next block of the same coder. Shared by the modules of bwt/ only.
#pragma once

#include <cstddef>

#include "foundation/report.h"

class WorkMemory {
public:
    // Areas are charged to the report's budget while they are kept.
    explicit WorkMemory(Report& report) : report_(report) {}
    ~WorkMemory() { ReleaseWork(); }
    WorkMemory(const WorkMemory&) = delete;
    WorkMemory& operator=(const WorkMemory&) = delete;

    // At least `bytes` bytes (1 for 0), uninitialised; null when the heap or
    // the memory limit refuses (the report is failed with the limit's
    // message, or left for the caller to fail with its own).
    void* AllocWork(size_t bytes);
    // Gives an area from AllocWork back; null is ignored. Large areas stay
    // with the coder for its next block.
    void FreeWork(void* area);
    // Gives the kept areas back to the heap, in use or not.
    void ReleaseWork();

private:
    struct Kept {
        void* Area;
        size_t Bytes;
        bool InUse;
    };
    static constexpr int kKeptNb = 16;

    int FindKept(size_t bytes) const;
    void* AllocLarge(size_t bytes);
    void Drop(Kept& k);

    Report& report_;
    Kept kept_[kKeptNb] = {};
};
