#include "bwt/work_memory.h"

#include <cstdlib>

#include "foundation/messages.h"

namespace {

// From this size on, one huge page costs less than the small pages it
// replaces would (a page fault can cost tens of microseconds in a virtual
// machine).
constexpr size_t kLargeBytes = size_t{1} << 16;
constexpr size_t kHugePage = size_t{1} << 21;

// Large blocks are kept for the next block of the run instead of going back
// to the heap. Every block asks for the same few sizes, and a heap given
// such aligned blocks back keeps them apart, so a long run held several
// blocks' worth of arrays (70 MB after 20 blocks of 2 MiB, against 14 MB for
// one); kept, they make one set, and their pages are already mapped.
struct Kept {
    void* Block;
    size_t Bytes;
    bool InUse;
};
constexpr int kKeptNb = 16;
Kept KeptBlocks[kKeptNb];

// The smallest kept block of at least `bytes` that is not in use, or -1.
int FindKept(size_t bytes)
{
    int best = -1;
    for (int i = 0; i < kKeptNb; i++) {
        const Kept& k = KeptBlocks[i];
        if (k.Block != nullptr && !k.InUse && k.Bytes >= bytes && (best < 0 || k.Bytes < KeptBlocks[best].Bytes))
            best = i;
    }
    return best;
}

void* AllocLarge(size_t bytes)
{
    void* const block = aligned_alloc(kHugePage, bytes);
    if (block != nullptr)
        AdviseHugePages(block, bytes);
    return block;
}

}  // namespace

void* AllocWork(size_t bytes)
{
    if (bytes < kLargeBytes)
        return malloc(bytes > 0 ? bytes : 1);
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    if (const int i = FindKept(rounded); i >= 0) {
        KeptBlocks[i].InUse = true;
        return KeptBlocks[i].Block;
    }
    // Kept blocks too small for this one are of an earlier, smaller block:
    // give them back rather than keep a set for every size met.
    for (Kept& k : KeptBlocks) {
        if (k.Block != nullptr && !k.InUse && k.Bytes < rounded) {
            free(k.Block);
            k = Kept{};
        }
    }
    void* const block = AllocLarge(rounded);
    if (block == nullptr)
        return nullptr;
    for (Kept& k : KeptBlocks) {
        if (k.Block == nullptr) {
            k = Kept{block, rounded, true};
            break;
        }
    }
    return block;  // with every slot taken, a plain block: freed when released
}

void FreeWork(void* block)
{
    for (Kept& k : KeptBlocks) {
        if (k.Block != nullptr && k.Block == block) {
            k.InUse = false;
            return;
        }
    }
    free(block);
}

void ReleaseWork()
{
    for (Kept& k : KeptBlocks) {
        free(k.Block);
        k = Kept{};
    }
}
