// SPDX-License-Identifier: MIT
// Block sorting: the rotation sort that makes the last column and the index
// of the block's own rotation, and the inverse transform.
//
// Encoding: AllocSuffix, SortRotations, BuildLast, FreeSuffix.
// Decoding (the last column and the index read back): AllocArray,
// CountLast, UnsortBlock, FreeArray. Shared with the move-to-front stage and
// the driver of the BWT method only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bwt/work_memory.h"
#include "foundation/report.h"

class BlockSorter {
public:
    // Arrays come from `work`; failures go to `report`.
    BlockSorter(Report& report, WorkMemory& work) : report_(report), work_(work) {}
    ~BlockSorter();
    BlockSorter(const BlockSorter&) = delete;
    BlockSorter& operator=(const BlockSorter&) = delete;

    // The sort array for a block of n bytes; false, with the report failed
    // ("AllocSuffix(): Not enough memory"), when memory runs out.
    [[nodiscard]] bool AllocSuffix(int n);
    // Fills the sorted order of the n cyclic rotations of block (bytes
    // unsigned, no sentinel). Equal rotations of a block that repeats a
    // shorter string end in the order that prefix doubling by H = 1, 2, 4,
    // ... while H < 2n leaves. The block is turned in place and back.
    void SortRotations(uint8_t* block, int n);
    // The sorted order itself (slot -> start of the rotation), valid between
    // SortRotations and FreeSuffix.
    const int32_t* SortedRotations() const { return suffixPos_; }
    // Fills last[0..n) from the sorted order: last[k] is the byte before the
    // rotation in slot k. Returns the slot of the block's own rotation.
    int BuildLast(const uint8_t* block, int n, uint8_t* last) const;
    // Releases the sort arrays; harmless when they are gone.
    void FreeSuffix();

    // The inverse's table for n entries; false, with the report failed
    // ("AllocArray(): Not enough memory"), when memory runs out.
    [[nodiscard]] bool AllocArray(int n);
    // Counts the bytes of the last column for the inverse transform.
    void CountLast(const uint8_t* last, int n);
    // The same with the counts of each byte known: counts[c] bytes c.
    void CountLast(const uint8_t* last, int n, const uint32_t* counts);
    // Rebuilds block[0..n) from the last column counted and the index.
    // The last column may be anything; index must be below n (the caller
    // checks untrusted values). The column serves as scratch: its bytes
    // are lost.
    void UnsortBlock(uint8_t* last, int n, int index, uint8_t* block) const;
    void FreeArray();

private:
    Report& report_;
    WorkMemory& work_;
    int32_t* suffixPos_ = nullptr;  // slot -> start of the rotation
    uint8_t* scratch_ = nullptr;    // the suffix sort's stack of scratch
    size_t scratchCap_ = 0;
    uint32_t* occurrence_ = nullptr;  // slot -> slot one byte earlier (<< 8 | byte, packed)
};
