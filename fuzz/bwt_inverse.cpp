// SPDX-License-Identifier: MIT
// Fuzz target: the block sort's inverse on any last column, and the sort
// and its inverse on any block.
//
// Input: a mode byte, a length byte, three index bytes, then the material.
// The low bit of the mode chooses the block: the material itself, or the
// material repeated to 64 KiB and more (where the inverse walks in several
// chains, and the sort meets long periodic blocks). The next bit chooses
// the check:
//   - inverse: the block is a last column, the index bytes pick the row;
//     UnsortBlock must give what the plain walk of the format gives (follow
//     each byte to the row that ends one byte earlier);
//   - forward: SortRotations must leave the block as it was and give an
//     order of all rotations (checked sorted on small blocks), and the
//     inverse of the last column at the block's own row must give the block
//     back.
// Every array goes back to the memory budget when its coder is gone.
#include <vector>

#include "bwt/block_sort.h"
#include "foundation/memory.h"
#include "fuzz_support.h"

namespace {

constexpr size_t kHeaderBytes = 5;
constexpr size_t kRepeatedMin = 1 << 16;
constexpr size_t kRepeatedStep = 67;
constexpr int kSortCheckedMax = 1024;
constexpr uint64_t kBudget = uint64_t{256} << 20;

FuzzBytes MakeBlock(const uint8_t* material, size_t size, bool repeated, uint8_t lengthByte)
{
    if (!repeated || size == 0)
        return FuzzBytes(material, material + size);
    const size_t n = kRepeatedMin + kRepeatedStep * lengthByte;
    FuzzBytes block(n);
    for (size_t i = 0; i < n; i++)
        block[i] = material[i % size];
    return block;
}

FuzzBytes PlainInverse(const FuzzBytes& last, int index)
{
    const int n = static_cast<int>(last.size());
    std::vector<int> rank(last.size());
    int first[256] = {};
    for (int k = 0; k < n; k++)
        rank[k] = first[last[k]]++;
    for (int c = 0, sum = 0; c < 256; c++) {
        const int count = first[c];
        first[c] = sum;
        sum += count;
    }
    FuzzBytes out(last.size());
    for (int i = n - 1, x = index; i >= 0; i--) {
        out[i] = last[x];
        x = rank[x] + first[last[x]];
    }
    return out;
}

FuzzBytes Inverse(const FuzzBytes& last, int index, uint8_t fill)
{
    const int n = static_cast<int>(last.size());
    FuzzBytes out(last.size(), fill);
    LoggedReport report;
    MemoryBudget budget(kBudget);
    report.SetBudget(&budget);
    {
        WorkMemory work(report);
        BlockSorter sorter(report, work);
        if (!sorter.AllocArray(n))
            FuzzFailure("AllocArray(%d) failed: %s", n, report.FailureText());
        FuzzBytes column = last;  // the inverse's scratch
        sorter.CountLast(column.data(), n);
        sorter.UnsortBlock(column.data(), n, index, out.data());
        sorter.FreeArray();
    }
    if (budget.InUse() != 0)
        FuzzFailure("the inverse left %llu bytes charged", static_cast<unsigned long long>(budget.InUse()));
    return out;
}

// Rotation a sorts before rotation b, or equals it.
bool RotationNotAfter(const FuzzBytes& block, int a, int b)
{
    const size_t n = block.size();
    for (size_t i = 0; i < n; i++) {
        const uint8_t x = block[(static_cast<size_t>(a) + i) % n];
        const uint8_t y = block[(static_cast<size_t>(b) + i) % n];
        if (x != y)
            return x < y;
    }
    return true;
}

void CheckOrder(const FuzzBytes& block, const std::vector<int32_t>& order)
{
    std::vector<bool> seen(block.size());
    for (const int32_t p : order) {
        if (p < 0 || static_cast<size_t>(p) >= block.size() || seen[p])
            FuzzFailure("the sorted order is no permutation of the rotations");
        seen[p] = true;
    }
    if (block.size() > kSortCheckedMax)
        return;
    for (size_t k = 1; k < order.size(); k++) {
        if (!RotationNotAfter(block, order[k - 1], order[k]))
            FuzzFailure("rotations %d and %d are out of order", order[k - 1], order[k]);
    }
}

void CheckForward(const FuzzBytes& original)
{
    const int n = static_cast<int>(original.size());
    FuzzBytes block = original;
    FuzzBytes last(original.size());
    std::vector<int32_t> order;
    int index = 0;
    LoggedReport report;
    MemoryBudget budget(kBudget);
    report.SetBudget(&budget);
    {
        WorkMemory work(report);
        BlockSorter sorter(report, work);
        if (!sorter.AllocSuffix(n))
            FuzzFailure("AllocSuffix(%d) failed: %s", n, report.FailureText());
        sorter.SortRotations(block.data(), n);
        order.assign(sorter.SortedRotations(), sorter.SortedRotations() + n);
        index = sorter.BuildLast(block.data(), n, last.data());
        sorter.FreeSuffix();
    }
    if (budget.InUse() != 0)
        FuzzFailure("the sort left %llu bytes charged", static_cast<unsigned long long>(budget.InUse()));
    if (block != original)
        FuzzFailure("the sort changed the block");
    CheckOrder(block, order);
    if (index < 0 || index >= n || order[index] != 0)
        FuzzFailure("the index %d is not the row of the block's own rotation", index);
    if (Inverse(last, index, 0xA5) != original)
        FuzzFailure("the inverse of the sort did not give the block back");
}

void CheckInverse(const FuzzBytes& last, int index)
{
    const FuzzBytes expected = PlainInverse(last, index);
    if (Inverse(last, index, 0xA5) != expected || Inverse(last, index, 0x5A) != expected)
        FuzzFailure("UnsortBlock differs from the plain walk (%zu bytes, row %d)", last.size(), index);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size <= kHeaderBytes)
        return 0;
    const bool repeated = data[0] & 1;
    const bool forward = data[0] & 2;
    const FuzzBytes block = MakeBlock(data + kHeaderBytes, size - kHeaderBytes, repeated, data[1]);
    const uint32_t row = static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 8 | data[4];
    if (forward)
        CheckForward(block);
    else
        CheckInverse(block, static_cast<int>(row % block.size()));
    return 0;
}
