// SPDX-License-Identifier: MIT
// The block list layout of the planned Huffman blocks.
//
// Algorithm
//   The symbols are cut into small pieces, window by window, and neighbours
//   merge greedily, best pair first, while a merge costs no bits (as with
//   MergeBlocks, from a finer cut); then over the whole list. Then each
//   boundary moves to the place where the two neighbours' tables, held
//   fixed, code their symbols in the fewest bits, and stays there when the
//   two tables rebuilt for the new stretches cost less than before.
//   Merging and moving alternate as the level asks.
//
// Optimizations
//   - The first cut is merged a window at a time, so that the pieces'
//     counts never take more than a window's worth of memory.
//   - A block's cost under a fixed table is a sum of lengths; moving a
//     boundary one symbol changes it by the difference of two lengths, so
//     every place between two blocks is priced in one pass.
//   - Pairs wait in a max-heap; entries that no longer match their pair are
//     dropped when they surface (as in huffman_blocks.cpp).

#include "bwt/symbol_list_plan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "entropy/huffman_blocks.h"

struct PlanBlock {
    int32_t Start;
    int32_t End;   // Start once merged away
    int32_t Cost;  // bits of its table and its symbols
    int32_t Counts[kPlanSymbolNb];
    uint8_t Lens[kPlanSymbolNb];
};

// A live block's neighbours while a range merges, as indices within the
// range (-1 past its ends).
struct PlanLink {
    int32_t Prev;
    int32_t Next;
    int32_t MergedCost;  // of the block joined with the next
};

namespace {

// The layout fields with TableNb's 2 bits.
constexpr int kListFieldBits = kPlanLayoutFieldBits + 2;
// The first cut is merged this many symbols at a time.
constexpr int kWindowSymbols = 1 << 16;

struct PairEntry {
    int32_t Gain;
    int32_t Start;
    int32_t Node;
};

// Heap order: true when x comes out after y (larger gains first, then the
// pair nearer the front).
bool PopsLater(const PairEntry& x, const PairEntry& y)
{
    return x.Gain < y.Gain || (x.Gain == y.Gain && x.Start > y.Start);
}

// The greedy merging of one range of blocks, the best pair first (ties to
// the front), while a merge costs no bits. The merged blocks keep the
// lengths they had: only their counts and costs are true.
class RangeMerger {
public:
    // heap: room for 2 * blockNb entries, which a range never exceeds (its
    // pairs, and one more each time two merge).
    RangeMerger(SymbolPricer& pricer, PlanBlock* blocks, PlanLink* links, PairEntry* heap, int blockNb)
        : pricer_(pricer), blocks_(blocks), links_(links), heap_(heap), blockNb_(blockNb)
    {
    }

    // Returns the bits saved.
    int64_t MergeAll();

private:
    void LinkAll();
    bool Fits(int a) const;
    int Gain(int a) const;
    void PriceWithNext(int a);
    void Offer(int a);
    void JoinNext(int a);

    SymbolPricer& pricer_;
    PlanBlock* const blocks_;
    PlanLink* const links_;
    PairEntry* const heap_;
    const int blockNb_;
    int heapLen_ = 0;
    int32_t scratch_[kPlanSymbolNb];
    uint8_t lens_[kPlanSymbolNb];
};

int64_t RangeMerger::MergeAll()
{
    LinkAll();
    int64_t saved = 0;
    while (heapLen_ > 0) {
        const PairEntry top = heap_[0];
        std::pop_heap(heap_, heap_ + heapLen_, PopsLater);
        heapLen_--;
        const int a = top.Node;
        if (blocks_[a].End == blocks_[a].Start || !Fits(a) || Gain(a) != top.Gain)
            continue;
        saved += top.Gain;
        JoinNext(a);
    }
    return saved;
}

void RangeMerger::LinkAll()
{
    for (int a = 0; a < blockNb_; a++)
        links_[a] = PlanLink{a - 1, a + 1 < blockNb_ ? a + 1 : -1, 0};
    for (int a = 0; a + 1 < blockNb_; a++)
        PriceWithNext(a);
    for (int a = 0; a + 1 < blockNb_; a++)
        Offer(a);
}

bool RangeMerger::Fits(int a) const
{
    const int b = links_[a].Next;
    return b >= 0 && blocks_[b].End - blocks_[a].Start <= kHufBlockMaxSize;
}

int RangeMerger::Gain(int a) const
{
    return blocks_[a].Cost + blocks_[links_[a].Next].Cost - links_[a].MergedCost + kHufBlockHeaderBits;
}

void RangeMerger::PriceWithNext(int a)
{
    const PlanBlock& x = blocks_[a];
    const PlanBlock& y = blocks_[links_[a].Next];
    for (int i = 0; i < kPlanSymbolNb; i++)
        scratch_[i] = x.Counts[i] + y.Counts[i];
    links_[a].MergedCost = pricer_.Price(scratch_, lens_);
}

// Queues the pair of a and its next block, when it may merge and saves bits.
void RangeMerger::Offer(int a)
{
    if (!Fits(a))
        return;
    const int gain = Gain(a);
    if (gain < 0)
        return;
    heap_[heapLen_++] = PairEntry{gain, blocks_[a].Start, a};
    std::push_heap(heap_, heap_ + heapLen_, PopsLater);
}

// Joins the block after a to a, and queues the pairs that a now forms.
void RangeMerger::JoinNext(int a)
{
    const int b = links_[a].Next;
    PlanBlock& x = blocks_[a];
    PlanBlock& y = blocks_[b];
    x.End = y.End;
    x.Cost = links_[a].MergedCost;
    for (int i = 0; i < kPlanSymbolNb; i++)
        x.Counts[i] += y.Counts[i];
    y.End = y.Start;
    links_[a].Next = links_[b].Next;
    if (links_[a].Next >= 0) {
        links_[links_[a].Next].Prev = a;
        PriceWithNext(a);
        Offer(a);
    }
    if (links_[a].Prev >= 0) {
        PriceWithNext(links_[a].Prev);
        Offer(links_[a].Prev);
    }
}

// A boundary's best place so far, and how many bits moving it there
// changes under the two tables held fixed.
struct BoundaryPlace {
    long Change;
    int At;
};

// Symbols x in [from, end) leave b for a one by one; the place after each
// is kept when it beats `best`.
BoundaryPlace ScanRightwards(const uint16_t* s, const uint8_t* lensA, const uint8_t* lensB, int from, int end,
                             BoundaryPlace best)
{
    long change = 0;
    for (int x = from; x < end; x++) {
        const int sym = s[x];
        change += (lensA[sym] != 0 ? lensA[sym] : kPlanNoCode) - lensB[sym];
        if (change >= kPlanNoCode / 2)
            break;
        if (change < best.Change)
            best = BoundaryPlace{change, x + 1};
    }
    return best;
}

// Symbols x from `from` down to `end` leave a for b one by one; the place
// before each is kept when it beats `best`.
BoundaryPlace ScanLeftwards(const uint16_t* s, const uint8_t* lensA, const uint8_t* lensB, int from, int end,
                            BoundaryPlace best)
{
    long change = 0;
    for (int x = from; x >= end; x--) {
        const int sym = s[x];
        change += (lensB[sym] != 0 ? lensB[sym] : kPlanNoCode) - lensA[sym];
        if (change >= kPlanNoCode / 2)
            break;
        if (change < best.Change)
            best = BoundaryPlace{change, x};
    }
    return best;
}

}  // namespace

SymbolListPlan::~SymbolListPlan()
{
    free(blocks_);
    free(links_);
}

int64_t SymbolListPlan::Bits() const
{
    return kListFieldBits + 1 + int64_t{kHufBlockHeaderBits} * blockNb_ + BlockBits();
}

int64_t SymbolListPlan::BlockBits() const
{
    int64_t bits = 0;
    for (int k = 0; k < blockNb_; k++)
        bits += blocks_[k].Cost;
    return bits;
}

bool SymbolListPlan::Make(const HufPlanEffort& effort, int cut)
{
    blockNb_ = 0;
    totalLen_ = 0;
    firstCutNb_ = 0;
    firstCutLen_ = 0;
    if (!CutAndMerge(cut))
        return false;
    for (int pass = 0; pass < effort.MergePasses; pass++) {
        if (pass > 0 && !MergeRange(0, blockNb_))
            return false;
        Refine(effort.RefineRounds);
    }
    if (effort.Reshape)
        ReshapeBlocks();
    return true;
}

// The first cut, merged window by window, then as a whole.
bool SymbolListPlan::CutAndMerge(int cut)
{
    for (int window = 0; window < count_; window += kWindowSymbols) {
        const int from = blockNb_;
        if (!CutWindow(window, std::min(window + kWindowSymbols, count_), cut) || !MergeRange(from, blockNb_))
            return false;
    }
    return count_ <= kWindowSymbols || MergeRange(0, blockNb_);
}

// Appends the pieces of `cut` symbols of [start, end), priced.
bool SymbolListPlan::CutWindow(int start, int end, int cut)
{
    if (!Reserve(blockNb_ + (end - start + cut - 1) / cut))
        return false;
    for (int at = start; at < end; at += cut) {
        PlanBlock& p = blocks_[blockNb_++];
        p.Start = at;
        p.End = std::min(at + cut, end);
        memset(p.Counts, 0, sizeof p.Counts);
        for (int i = p.Start; i < p.End; i++)
            p.Counts[symbols_[i]]++;
        p.Cost = pricer_.Price(p.Counts, p.Lens);
        firstCutNb_++;
        firstCutLen_ += p.Cost;
        totalLen_ += p.Cost;
    }
    return true;
}

bool SymbolListPlan::Reserve(int blocks)
{
    if (blocks <= capacity_)
        return true;
    const int wanted = std::max(blocks, capacity_ + capacity_ / 2);
    void* const grown = realloc(blocks_, static_cast<size_t>(wanted) * sizeof(PlanBlock));
    if (grown == nullptr)
        return report_.Fail(Status::kNoMemory, "Malloc(%d): malloc() = NULL",
                            wanted * static_cast<int>(sizeof(PlanBlock)));
    blocks_ = static_cast<PlanBlock*>(grown);
    capacity_ = wanted;
    return true;
}

bool SymbolListPlan::ReserveLinks(int links)
{
    if (links <= linkCap_)
        return true;
    free(links_);
    links_ = static_cast<PlanLink*>(malloc(static_cast<size_t>(links) * sizeof(PlanLink)));
    linkCap_ = links_ != nullptr ? links : 0;
    if (links_ == nullptr)
        return report_.Fail(Status::kNoMemory, "Malloc(%d): malloc() = NULL",
                            links * static_cast<int>(sizeof(PlanLink)));
    return true;
}

// Merges the neighbours among blocks [from, to) while a merge costs no
// bits; the survivors close up.
bool SymbolListPlan::MergeRange(int from, int to)
{
    const int n = to - from;
    if (n < 2)
        return true;
    if (!ReserveLinks(n))
        return false;
    auto* const heap = static_cast<PairEntry*>(malloc(2 * static_cast<size_t>(n) * sizeof(PairEntry)));
    if (heap == nullptr)
        return report_.Fail(Status::kNoMemory, "Malloc(%d): malloc() = NULL",
                            2 * n * static_cast<int>(sizeof(PairEntry)));
    RangeMerger merger(pricer_, blocks_ + from, links_, heap, n);
    totalLen_ -= merger.MergeAll();
    free(heap);
    CloseUp(from, to);
    return true;
}

// Drops the blocks of [from, to) merged away and rebuilds the lengths of
// the others, which merging left stale.
void SymbolListPlan::CloseUp(int from, int to)
{
    PlanBlock* const range = blocks_ + from;
    int kept = 0;
    for (int a = 0; a < to - from; a++) {
        if (range[a].End == range[a].Start)
            continue;
        if (kept != a)
            memcpy(&range[kept], &range[a], sizeof(PlanBlock));
        pricer_.Price(range[kept].Counts, range[kept].Lens);
        kept++;
    }
    memmove(&blocks_[from + kept], &blocks_[to], static_cast<size_t>(blockNb_ - to) * sizeof(PlanBlock));
    blockNb_ -= to - from - kept;
}

void SymbolListPlan::Refine(int rounds)
{
    for (int r = 0; r < rounds; r++) {
        const int64_t before = BlockBits();
        bool moved = false;
        for (int k = 0; k + 1 < blockNb_; k++)
            moved |= MoveBoundary(k);
        totalLen_ -= before - BlockBits();
        if (!moved)
            break;
    }
}

// Moves the boundary between blocks k and k + 1 to where their tables,
// held fixed, code the symbols of both in the fewest bits, if that pays.
bool SymbolListPlan::MoveBoundary(int k)
{
    PlanBlock& a = blocks_[k];
    PlanBlock& b = blocks_[k + 1];
    // Neither block may grow past the most a block holds, nor vanish.
    const int rightEnd = std::min(b.End - 1, a.Start + kHufBlockMaxSize);
    const int leftEnd = std::max(a.Start + 1, b.End - kHufBlockMaxSize);
    BoundaryPlace best{0, a.End};
    best = ScanRightwards(symbols_, a.Lens, b.Lens, a.End, rightEnd, best);
    best = ScanLeftwards(symbols_, a.Lens, b.Lens, a.End - 1, leftEnd, best);
    return best.At != a.End && ShiftBoundary(a, b, best.At);
}

// Moves the boundary between a and b to `at` when the two tables rebuilt
// for the new stretches cost less in all than the old ones.
bool SymbolListPlan::ShiftBoundary(PlanBlock& a, PlanBlock& b, int at)
{
    int32_t countsA[kPlanSymbolNb];
    int32_t countsB[kPlanSymbolNb];
    memcpy(countsA, a.Counts, sizeof countsA);
    memcpy(countsB, b.Counts, sizeof countsB);
    const int from = std::min(at, a.End);
    const int to = std::max(at, a.End);
    const int sign = at > a.End ? 1 : -1;
    const uint16_t* const s = symbols_;
    for (int x = from; x < to; x++) {
        countsA[s[x]] += sign;
        countsB[s[x]] -= sign;
    }
    uint8_t lensA[kPlanSymbolNb];
    uint8_t lensB[kPlanSymbolNb];
    const int costA = pricer_.Price(countsA, lensA);
    const int costB = pricer_.Price(countsB, lensB);
    if (costA + costB >= a.Cost + b.Cost)
        return false;
    a.End = b.Start = at;
    a.Cost = costA;
    b.Cost = costB;
    memcpy(a.Counts, countsA, sizeof countsA);
    memcpy(b.Counts, countsB, sizeof countsB);
    memcpy(a.Lens, lensA, sizeof lensA);
    memcpy(b.Lens, lensB, sizeof lensB);
    return true;
}

void SymbolListPlan::ReshapeBlocks()
{
    for (int k = 0; k < blockNb_; k++) {
        PlanBlock& b = blocks_[k];
        const int cost = pricer_.Reshape(b.Counts, b.Lens, b.Cost);
        totalLen_ -= b.Cost - cost;
        b.Cost = cost;
    }
}

void SymbolListPlan::Write(BitWriter& out)
{
    HufContext& context = pricer_.Context();
    out.PutBits(25, 0);  // FullBlockSize - 1
    out.PutBits(16, 0);  // BlockSize - 1
    out.PutBits(3, 1);   // width of the next field, minus 1
    out.PutBits(2, 0);   // TableNb - 1
    for (int k = 0; k < blockNb_; k++) {
        const PlanBlock& b = blocks_[k];
        out.PutBit(1);
        out.PutBits(16, static_cast<uint32_t>(b.End - b.Start - 1));
        HufTable* const table = pricer_.LoadLens(b.Counts, b.Lens);
        context.SendTable(out, table);
        context.CompCodes(table);
        const uint16_t* const s = symbols_;
        for (int i = b.Start; i < b.End; i++)
            PutHufSymbol(out, table, s[i]);
    }
    out.PutBit(0);
}
