// SPDX-License-Identifier: MIT
// Cost-chosen Huffman blocks of BWT symbols, for the levels above the
// default.
//
// Algorithm
//   Every price is exact: the code construction's lengths for the counts,
//   priced by the format's own table cost plus the bits of the symbols.
//   Block list: the symbols are cut into small pieces, window by window,
//   and neighbours merge greedily, best pair first, while a merge costs no
//   bits (as with MergeBlocks, from a finer cut); then over the whole list.
//   Then each boundary moves to the place where the two neighbours' tables,
//   held fixed, code their symbols in the fewest bits, and stays there when
//   the two tables rebuilt for the new stretches cost less than before.
//   Merging and moving alternate as the level asks.
//   Selector layout: the symbols are cut into at most 256 groups of equal
//   size; each group starts as its own table, and the two tables whose
//   union costs least more than they do apart are joined, down to one; the
//   number of tables that cost least, selectors included, is kept. Then
//   each group moves to the table that codes it in the fewest bits and the
//   tables are rebuilt from their groups, a few rounds.
//   Reshaping: the lengths built from slightly raised counts may cost fewer
//   bits in all, the table's description being cheaper; the cheapest of a
//   few such sets is written.
//   The layout that costs fewer bits is written.
//   Verbose figures: the first cut and the plan of the list kept, as the
//   default level gives them; the merges of a search over several cuts and
//   windows are not traced one by one. When the selector layout is written,
//   the four figures its reader prints follow.
//
// Optimizations
//   - The first cut is merged a window at a time, so that the pieces'
//     counts never take more than a window's worth of memory.
//   - A group's or a block's cost under a fixed table is a sum of lengths;
//     moving a boundary one symbol changes it by the difference of two
//     lengths, so every place between two blocks is priced in one pass.
//   - Pairs wait in a max-heap; entries that no longer match their pair are
//     dropped when they surface (as in huffman_blocks.cpp).

#include "bwt/symbol_plan.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "bwt/mtf_rle.h"
#include "entropy/huffman_blocks.h"
#include "entropy/huffman_tables.h"
#include "foundation/level.h"

namespace {

constexpr int kSymbolNb = 257;
constexpr int kMaxLen = 25;
constexpr int kLenMethod = 1;
// FullBlockSize, BlockSize and the width of TableNb: the fields before
// TableNb, in both layouts.
constexpr int kLayoutFieldBits = 25 + 16 + 3;
constexpr int kListFieldBits = kLayoutFieldBits + 2;
constexpr int kMaxSelectors = 256;
constexpr int kMaxGroupSize = 65536;
// The first cut is merged this many symbols at a time.
constexpr int kWindowSymbols = 1 << 16;
// Never reached by a cost: a symbol that the table cannot code.
constexpr long kNoCode = 1L << 40;

struct PlanBlock {
    int32_t Start;
    int32_t End;
    int32_t Cost;  // bits of its table and its symbols
    int32_t Counts[kSymbolNb];
    uint8_t Lens[kSymbolNb];
};

// The width of the TableNb field for `tables` tables: at least 1 bit, and
// never the block list's 2 bits for one table.
int TableFieldWidth(int tables)
{
    int width = 1;
    while ((1 << width) < tables)
        width++;
    return width;
}

// Exact prices, quietly. The lengths are an optimal code for the counts,
// built here rather than by CompLens: the planner prices many more sets of
// counts than it writes, and any complete code is one the reader takes.
// A set of fewer than two symbols gets the code that CompLens would give
// it, without its warning.
class Pricer {
public:
    Pricer(HufContext& context, HufTable* table) : context_(context), table_(table) {}

    HufContext& Context() const { return context_; }

    // The lengths of an optimal code for `counts` into lens; returns the
    // bits of its table and of the symbols counted.
    int Price(const int32_t* counts, uint8_t* lens)
    {
        BuildLens(counts, lens);
        return Cost(counts, lens);
    }

    // The bits of the table of `lens` and of the symbols counted: what
    // TableCost gives for a table of method 1 with these lengths.
    static int Cost(const int32_t* counts, const uint8_t* lens)
    {
        int last = kSymbolNb - 1;
        while (last > 0 && lens[last] == 0)
            last--;
        int p = lens[0];
        int bits = 9 + 5 + counts[0] * p;  // the LastSymbol field, symbol 0's length
        for (int i = 1; i <= last; i++) {
            const int l = lens[i];
            if (l == 0) {
                bits += 1;
            } else {
                bits += counts[i] * l + (l == p ? 2 : (l < p ? p - l : l - p) + 3);
                p = l;
            }
        }
        return bits;
    }

    // The table ready to code with `lens`.
    HufTable* LoadLens(const int32_t* counts, const uint8_t* lens)
    {
        for (int i = 0; i < kSymbolNb; i++)
            table_->Symbols[i] = HufSymbol{counts != nullptr ? counts[i] : 0, lens[i], 0, nullptr};
        return table_;
    }

    // Lengths built from raised counts, when they cost less in all than
    // `lens` (whose price is `cost`); returns the price of what is kept.
    int Reshape(const int32_t* counts, uint8_t* lens, int cost)
    {
        int distinct = 0;
        for (int i = 0; i < kSymbolNb; i++)
            distinct += counts[i] != 0;
        if (distinct < 2)
            return cost;
        static constexpr int kRaises[] = {1, 2, 3, 4, 6, 8, 12, 16};
        int32_t raised[kSymbolNb];
        uint8_t tried[kSymbolNb];
        for (const int raise : kRaises) {
            for (int floor = 0; floor < 2; floor++) {
                for (int i = 0; i < kSymbolNb; i++) {
                    const int c = counts[i];
                    raised[i] = c == 0 ? 0 : (floor != 0 ? std::max(c, raise) : c + raise);
                }
                BuildLens(raised, tried);
                const int price = Cost(counts, tried);
                if (price < cost) {
                    cost = price;
                    memcpy(lens, tried, sizeof tried);
                }
            }
        }
        return cost;
    }

private:
    // Two queues over the leaves sorted by count: the inner nodes are made
    // in order of weight, so the two lightest are always at the queues'
    // fronts.
    void BuildLens(const int32_t* counts, uint8_t* lens)
    {
        int n = 0;
        for (int i = 0; i < kSymbolNb; i++) {
            lens[i] = 0;
            if (counts[i] != 0)
                leaves_[n++] = uint64_t{static_cast<uint32_t>(counts[i])} << 16 | static_cast<uint32_t>(i);
        }
        if (n < 2) {
            if (n == 1) {
                lens[leaves_[0] & 0xFFFF] = 1;
                lens[counts[0] != 0 ? 1 : 0] = 1;
            }
            return;
        }
        std::sort(leaves_, leaves_ + n);
        // Nodes 0..n-1 are the leaves in sorted order, n.. the inner ones.
        int leaf = 0;
        int inner = n;
        int made = n;
        const auto take = [&]() {
            if (leaf < n && (inner == made || (leaves_[leaf] >> 16) <= weight_[inner]))
                return weight_[leaf] = leaves_[leaf] >> 16, leaf++;
            return inner++;
        };
        for (int k = 0; k < n - 1; k++) {
            const int x = take();
            const int y = take();
            weight_[made] = weight_[x] + weight_[y];
            parent_[x] = parent_[y] = made;
            made++;
        }
        depth_[made - 1] = 0;
        for (int k = made - 2; k >= 0; k--)
            depth_[k] = depth_[parent_[k]] + 1;
        int longest = 0;
        for (int k = 0; k < n; k++)
            longest = std::max(longest, depth_[k]);
        if (longest > kMaxLen) {
            // Counts spread like a Fibonacci sequence: CompLens limits them.
            context_.CompLens(table_, counts);
            for (int i = 0; i < kSymbolNb; i++)
                lens[i] = static_cast<uint8_t>(table_->Symbols[i].Len);
            return;
        }
        for (int k = 0; k < n; k++)
            lens[leaves_[k] & 0xFFFF] = static_cast<uint8_t>(depth_[k]);
    }

    HufContext& context_;
    HufTable* table_;
    uint64_t leaves_[kSymbolNb];  // count << 16 | symbol
    uint64_t weight_[2 * kSymbolNb];
    int parent_[2 * kSymbolNb];
    int depth_[2 * kSymbolNb];
};

// ---- Block list ----

class ListPlan {
public:
    ListPlan(Pricer& pricer, Report& report, const uint16_t* symbols, int count)
        : pricer_(pricer), report_(report), symbols_(symbols), count_(count)
    {
    }
    ~ListPlan()
    {
        free(blocks_);
        free(links_);
    }
    ListPlan(const ListPlan&) = delete;
    ListPlan& operator=(const ListPlan&) = delete;

    bool Make(const HufPlanEffort& effort, int cut);
    // Bits of the whole layout.
    int64_t Bits() const
    {
        int64_t bits = kListFieldBits + 1;
        for (int k = 0; k < blockNb_; k++)
            bits += kHufBlockHeaderBits + blocks_[k].Cost;
        return bits;
    }
    void Write(BitWriter& out);
    int BlockNb() const { return blockNb_; }
    int64_t TotalLen() const { return totalLen_; }
    int FirstCutNb() const { return firstCutNb_; }
    int64_t FirstCutLen() const { return firstCutLen_; }

private:
    struct Links {
        int32_t Prev;
        int32_t Next;
        int32_t MergedCost;
    };
    struct PairEntry {
        int32_t Gain;
        int32_t Start;
        int32_t Node;
    };
    // Heap order: true when x comes out after y (larger gains first, then
    // the pair nearer the front).
    static bool PopsLater(const PairEntry& x, const PairEntry& y)
    {
        return x.Gain < y.Gain || (x.Gain == y.Gain && x.Start > y.Start);
    }

    bool Reserve(int blocks);
    bool MergeRange(int from, int to);
    void Refine(int rounds);
    bool MoveBoundary(int k);
    void PriceMerge(int a);
    int PairGain(int a) const;
    bool PairFits(int a) const;

    Pricer& pricer_;
    Report& report_;
    const uint16_t* symbols_;
    int count_;
    PlanBlock* blocks_ = nullptr;
    int blockNb_ = 0;
    int capacity_ = 0;
    Links* links_ = nullptr;
    int linkCap_ = 0;
    int64_t totalLen_ = 0;  // the first cut's costs less every merge's and move's gain
    int firstCutNb_ = 0;
    int64_t firstCutLen_ = 0;
    int32_t scratch_[kSymbolNb];
    uint8_t lens_[kSymbolNb];
};

bool ListPlan::Reserve(int blocks)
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

bool ListPlan::PairFits(int a) const
{
    const int b = links_[a].Next;
    return b >= 0 && blocks_[b].End - blocks_[a].Start <= kHufBlockMaxSize;
}

int ListPlan::PairGain(int a) const
{
    return blocks_[a].Cost + blocks_[links_[a].Next].Cost - links_[a].MergedCost + kHufBlockHeaderBits;
}

void ListPlan::PriceMerge(int a)
{
    const PlanBlock& x = blocks_[a];
    const PlanBlock& y = blocks_[links_[a].Next];
    for (int i = 0; i < kSymbolNb; i++)
        scratch_[i] = x.Counts[i] + y.Counts[i];
    links_[a].MergedCost = pricer_.Price(scratch_, lens_);
}

// Merges the neighbours among blocks [from, to) greedily, the best pair
// first (ties to the front), while a merge costs no bits; the survivors
// close up. Their lengths are rebuilt.
bool ListPlan::MergeRange(int from, int to)
{
    const int n = to - from;
    if (n < 2)
        return true;
    if (n > linkCap_) {
        free(links_);
        links_ = static_cast<Links*>(malloc(static_cast<size_t>(n) * sizeof(Links)));
        linkCap_ = links_ != nullptr ? n : 0;
        if (links_ == nullptr)
            return report_.Fail(Status::kNoMemory, "Malloc(%d): malloc() = NULL", n * static_cast<int>(sizeof(Links)));
    }
    // Indices relative to `from` in the links, absolute in the blocks.
    PlanBlock* const base = blocks_;
    blocks_ += from;
    auto* const heap = static_cast<PairEntry*>(malloc(2 * static_cast<size_t>(n) * sizeof(PairEntry)));
    if (heap == nullptr) {
        blocks_ = base;
        return report_.Fail(Status::kNoMemory, "Malloc(%d): malloc() = NULL",
                            2 * n * static_cast<int>(sizeof(PairEntry)));
    }
    int heapLen = 0;
    const auto push = [&](int a) {
        if (!PairFits(a))
            return;
        const int gain = PairGain(a);
        if (gain < 0)
            return;
        heap[heapLen++] = PairEntry{gain, blocks_[a].Start, a};
        std::push_heap(heap, heap + heapLen, PopsLater);
    };
    for (int a = 0; a < n; a++)
        links_[a] = Links{a - 1, a + 1 < n ? a + 1 : -1, 0};
    for (int a = 0; a + 1 < n; a++)
        PriceMerge(a);
    for (int a = 0; a + 1 < n; a++)
        push(a);
    while (heapLen > 0) {
        const PairEntry top = heap[0];
        std::pop_heap(heap, heap + heapLen, PopsLater);
        heapLen--;
        const int a = top.Node;
        if (blocks_[a].End == blocks_[a].Start || !PairFits(a) || PairGain(a) != top.Gain)
            continue;
        const int b = links_[a].Next;
        PlanBlock& x = blocks_[a];
        PlanBlock& y = blocks_[b];
        totalLen_ -= top.Gain;
        x.End = y.End;
        x.Cost = links_[a].MergedCost;
        for (int i = 0; i < kSymbolNb; i++)
            x.Counts[i] += y.Counts[i];
        y.End = y.Start;  // merged away
        links_[a].Next = links_[b].Next;
        if (links_[a].Next >= 0) {
            links_[links_[a].Next].Prev = a;
            PriceMerge(a);
            push(a);
        }
        if (links_[a].Prev >= 0) {
            PriceMerge(links_[a].Prev);
            push(links_[a].Prev);
        }
    }
    free(heap);
    int kept = 0;
    for (int a = 0; a < n; a++) {
        if (blocks_[a].End == blocks_[a].Start)
            continue;
        if (kept != a)
            memcpy(&blocks_[kept], &blocks_[a], sizeof(PlanBlock));
        pricer_.Price(blocks_[kept].Counts, blocks_[kept].Lens);
        kept++;
    }
    blocks_ = base;
    const int gone = n - kept;
    memmove(&blocks_[from + kept], &blocks_[to], static_cast<size_t>(blockNb_ - to) * sizeof(PlanBlock));
    blockNb_ -= gone;
    return true;
}

// Moves the boundary between blocks k and k + 1 to where their tables,
// held fixed, code the symbols of both in the fewest bits; keeps the move
// when the tables rebuilt for the new stretches cost less in all.
bool ListPlan::MoveBoundary(int k)
{
    PlanBlock& a = blocks_[k];
    PlanBlock& b = blocks_[k + 1];
    const uint16_t* const s = symbols_;
    const uint8_t* const lensA = a.Lens;
    const uint8_t* const lensB = b.Lens;
    long best = 0;
    int bestAt = a.End;
    long change = 0;
    // Rightwards: symbol x leaves b for a.
    const int rightEnd = std::min(b.End - 1, a.Start + kHufBlockMaxSize);
    for (int x = a.End; x < rightEnd; x++) {
        const int sym = s[x];
        change += (lensA[sym] != 0 ? lensA[sym] : kNoCode) - lensB[sym];
        if (change >= kNoCode / 2)
            break;
        if (change < best) {
            best = change;
            bestAt = x + 1;
        }
    }
    change = 0;
    // Leftwards: symbol x leaves a for b.
    const int leftEnd = std::max(a.Start + 1, b.End - kHufBlockMaxSize);
    for (int x = a.End - 1; x >= leftEnd; x--) {
        const int sym = s[x];
        change += (lensB[sym] != 0 ? lensB[sym] : kNoCode) - lensA[sym];
        if (change >= kNoCode / 2)
            break;
        if (change < best) {
            best = change;
            bestAt = x;
        }
    }
    if (bestAt == a.End)
        return false;
    int32_t countsA[kSymbolNb];
    int32_t countsB[kSymbolNb];
    memcpy(countsA, a.Counts, sizeof countsA);
    memcpy(countsB, b.Counts, sizeof countsB);
    const int from = std::min(bestAt, a.End);
    const int to = std::max(bestAt, a.End);
    const int sign = bestAt > a.End ? 1 : -1;
    for (int x = from; x < to; x++) {
        countsA[s[x]] += sign;
        countsB[s[x]] -= sign;
    }
    uint8_t newLensA[kSymbolNb];
    const int costA = pricer_.Price(countsA, newLensA);
    const int costB = pricer_.Price(countsB, lens_);
    if (costA + costB >= a.Cost + b.Cost)
        return false;
    a.End = b.Start = bestAt;
    a.Cost = costA;
    b.Cost = costB;
    memcpy(a.Counts, countsA, sizeof countsA);
    memcpy(b.Counts, countsB, sizeof countsB);
    memcpy(a.Lens, newLensA, sizeof newLensA);
    memcpy(b.Lens, lens_, sizeof lens_);
    return true;
}

void ListPlan::Refine(int rounds)
{
    for (int r = 0; r < rounds; r++) {
        int64_t before = 0;
        for (int k = 0; k < blockNb_; k++)
            before += blocks_[k].Cost;
        bool moved = false;
        for (int k = 0; k + 1 < blockNb_; k++)
            moved |= MoveBoundary(k);
        int64_t after = 0;
        for (int k = 0; k < blockNb_; k++)
            after += blocks_[k].Cost;
        totalLen_ -= before - after;
        if (!moved)
            break;
    }
}

bool ListPlan::Make(const HufPlanEffort& effort, int cut)
{
    blockNb_ = 0;
    totalLen_ = 0;
    firstCutNb_ = 0;
    firstCutLen_ = 0;
    for (int window = 0; window < count_; window += kWindowSymbols) {
        const int end = std::min(window + kWindowSymbols, count_);
        const int from = blockNb_;
        if (!Reserve(from + (end - window + cut - 1) / cut))
            return false;
        for (int start = window; start < end; start += cut) {
            PlanBlock& p = blocks_[blockNb_++];
            p.Start = start;
            p.End = std::min(start + cut, end);
            memset(p.Counts, 0, sizeof p.Counts);
            for (int i = p.Start; i < p.End; i++)
                p.Counts[symbols_[i]]++;
            p.Cost = pricer_.Price(p.Counts, p.Lens);
            firstCutNb_++;
            firstCutLen_ += p.Cost;
            totalLen_ += p.Cost;
        }
        if (!MergeRange(from, blockNb_))
            return false;
    }
    if (count_ > kWindowSymbols && !MergeRange(0, blockNb_))
        return false;
    for (int pass = 0; pass < effort.MergePasses; pass++) {
        if (pass > 0 && !MergeRange(0, blockNb_))
            return false;
        Refine(effort.RefineRounds);
    }
    if (effort.Reshape) {
        for (int k = 0; k < blockNb_; k++) {
            PlanBlock& b = blocks_[k];
            const int cost = pricer_.Reshape(b.Counts, b.Lens, b.Cost);
            totalLen_ -= b.Cost - cost;
            b.Cost = cost;
        }
    }
    return true;
}

void ListPlan::Write(BitWriter& out)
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

// ---- Selector layout ----

// Bits of the selectors of `tables` (one table number per group): each is
// sent as its place in a recency list of the table numbers, in unary.
int64_t SelectorBits(const uint8_t* tables, int groupNb)
{
    uint8_t recent[kMaxSelectors];
    for (int i = 0; i < kMaxSelectors; i++)
        recent[i] = static_cast<uint8_t>(i);
    int64_t bits = 0;
    for (int g = 0; g < groupNb; g++) {
        int j = 0;
        while (recent[j] != tables[g])
            j++;
        bits += j + 1;
        memmove(recent + 1, recent, static_cast<size_t>(j));
        recent[0] = tables[g];
    }
    return bits;
}

// Numbers the tables in the order of their first use, so that the first
// selector of each costs no more than its number.
int NumberByFirstUse(const int* owner, int groupNb, uint8_t* tables)
{
    int number[kMaxSelectors];
    for (int i = 0; i < kMaxSelectors; i++)
        number[i] = -1;
    int tableNb = 0;
    for (int g = 0; g < groupNb; g++) {
        if (number[owner[g]] < 0)
            number[owner[g]] = tableNb++;
        tables[g] = static_cast<uint8_t>(number[owner[g]]);
    }
    return tableNb;
}

class SelectorPlan {
public:
    SelectorPlan(Pricer& pricer, Report& report, const uint16_t* symbols, int count)
        : pricer_(pricer), report_(report), symbols_(symbols), count_(count)
    {
    }
    ~SelectorPlan() { free(work_); }
    SelectorPlan(const SelectorPlan&) = delete;
    SelectorPlan& operator=(const SelectorPlan&) = delete;

    // Whether `count` symbols can be cut into about `groups` groups.
    static bool Fits(int count, int groups)
    {
        return count <= kMaxSelectors * kMaxGroupSize && SelectorGroupSize(count, groups) <= kMaxGroupSize;
    }
    bool Make(int groups, const HufPlanEffort& effort);
    int64_t Bits() const { return bits_; }
    void Write(BitWriter& out);
    void PrintFigures() const;

private:
    struct Work {
        int32_t GroupCounts[kMaxSelectors][kSymbolNb];
        int32_t TableCounts[kMaxSelectors][kSymbolNb];
        uint8_t Lens[kMaxSelectors][kSymbolNb];
        int32_t Cost[kMaxSelectors];
        int32_t Merged[kMaxSelectors][kMaxSelectors];  // cost of clusters x < y joined
    };

    void Cluster();
    int64_t Fit(const uint8_t* tables, int tableNb);
    bool Reassign(uint8_t* tables, int tableNb) const;
    int64_t GroupCost(int g, const uint8_t* lens) const;

    Pricer& pricer_;
    Report& report_;
    const uint16_t* symbols_;
    int count_;
    Work* work_ = nullptr;
    int groupSize_ = 0;
    int groupNb_ = 0;
    int clusterLimit_ = kMaxSelectors;
    int tableNb_ = 0;
    uint8_t tables_[kMaxSelectors] = {};  // the table of each group
    int64_t bits_ = INT64_MAX;
    int32_t scratch_[kSymbolNb];
    uint8_t lens_[kSymbolNb];
};

// Bits of group g under fixed lengths; kNoCode when they miss a symbol.
int64_t SelectorPlan::GroupCost(int g, const uint8_t* lens) const
{
    const int32_t* const counts = work_->GroupCounts[g];
    int64_t bits = 0;
    for (int i = 0; i < kSymbolNb; i++) {
        if (counts[i] == 0)
            continue;
        if (lens[i] == 0)
            return kNoCode;
        bits += static_cast<int64_t>(counts[i]) * lens[i];
    }
    return bits;
}

// Rebuilds the tables from their groups' counts and returns the bits of
// the whole layout.
int64_t SelectorPlan::Fit(const uint8_t* tables, int tableNb)
{
    Work& w = *work_;
    for (int t = 0; t < tableNb; t++)
        memset(w.TableCounts[t], 0, sizeof w.TableCounts[t]);
    for (int g = 0; g < groupNb_; g++) {
        int32_t* const into = w.TableCounts[tables[g]];
        const int32_t* const from = w.GroupCounts[g];
        for (int i = 0; i < kSymbolNb; i++)
            into[i] += from[i];
    }
    int64_t bits = kLayoutFieldBits + TableFieldWidth(tableNb) + SelectorBits(tables, groupNb_);
    for (int t = 0; t < tableNb; t++) {
        w.Cost[t] = pricer_.Price(w.TableCounts[t], w.Lens[t]);
        bits += w.Cost[t];
    }
    return bits;
}

// Joins clusters of groups, the pair whose union costs least more than its
// parts first, down to one; keeps in tables_ the number of tables that
// costs least. Neighbours are joined first while there are more clusters
// than the level looks at in full.
void SelectorPlan::Cluster()
{
    Work& w = *work_;
    int owner[kMaxSelectors];
    int32_t(*const counts)[kSymbolNb] = w.TableCounts;
    bool alive[kMaxSelectors];
    for (int g = 0; g < groupNb_; g++) {
        owner[g] = g;
        alive[g] = true;
        memcpy(counts[g], w.GroupCounts[g], sizeof counts[g]);
        w.Cost[g] = pricer_.Price(counts[g], lens_);
    }
    const auto joinedCost = [&](int x, int y) {
        for (int i = 0; i < kSymbolNb; i++)
            scratch_[i] = counts[x][i] + counts[y][i];
        return pricer_.Price(scratch_, lens_);
    };
    const auto join = [&](int x, int y, int cost) {
        for (int i = 0; i < kSymbolNb; i++)
            counts[x][i] += counts[y][i];
        w.Cost[x] = cost;
        alive[y] = false;
        for (int g = 0; g < groupNb_; g++) {
            if (owner[g] == y)
                owner[g] = x;
        }
    };
    int64_t sum = 0;
    for (int g = 0; g < groupNb_; g++)
        sum += w.Cost[g];
    int clusters = groupNb_;
    uint8_t numbered[kMaxSelectors];
    const auto consider = [&] {
        const int tableNb = NumberByFirstUse(owner, groupNb_, numbered);
        const int64_t bits = kLayoutFieldBits + TableFieldWidth(tableNb) + SelectorBits(numbered, groupNb_) + sum;
        if (bits < bits_) {
            bits_ = bits;
            tableNb_ = tableNb;
            memcpy(tables_, numbered, sizeof numbered);
        }
    };
    consider();
    // Neighbours first: clusters stay runs of groups. nextCost[x] is the
    // cost of x joined with the next cluster, next[x] that cluster.
    int next[kMaxSelectors];
    int prev[kMaxSelectors];
    int32_t nextCost[kMaxSelectors];
    if (clusters > clusterLimit_) {
        for (int x = 0; x < groupNb_; x++) {
            next[x] = x + 1 < groupNb_ ? x + 1 : -1;
            prev[x] = x - 1;
            if (next[x] >= 0)
                nextCost[x] = joinedCost(x, next[x]);
        }
    }
    while (clusters > clusterLimit_) {
        int bestX = -1;
        int64_t bestDelta = INT64_MAX;
        for (int x = 0; x >= 0 && next[x] >= 0; x = next[x]) {
            const int64_t delta = int64_t{nextCost[x]} - w.Cost[x] - w.Cost[next[x]];
            if (delta < bestDelta) {
                bestDelta = delta;
                bestX = x;
            }
        }
        const int y = next[bestX];
        join(bestX, y, nextCost[bestX]);
        next[bestX] = next[y];
        if (next[y] >= 0) {
            prev[next[y]] = bestX;
            nextCost[bestX] = joinedCost(bestX, next[bestX]);
        }
        if (prev[bestX] >= 0)
            nextCost[prev[bestX]] = joinedCost(prev[bestX], bestX);
        sum += bestDelta;
        clusters--;
        consider();
    }
    for (int x = 0; x < groupNb_; x++) {
        for (int y = x + 1; y < groupNb_; y++) {
            if (alive[x] && alive[y])
                w.Merged[x][y] = joinedCost(x, y);
        }
    }
    while (clusters > 1) {
        int bestX = -1;
        int bestY = -1;
        int64_t bestDelta = INT64_MAX;
        for (int x = 0; x < groupNb_; x++) {
            if (!alive[x])
                continue;
            for (int y = x + 1; y < groupNb_; y++) {
                if (!alive[y])
                    continue;
                const int64_t delta = int64_t{w.Merged[x][y]} - w.Cost[x] - w.Cost[y];
                if (delta < bestDelta) {
                    bestDelta = delta;
                    bestX = x;
                    bestY = y;
                }
            }
        }
        join(bestX, bestY, w.Merged[bestX][bestY]);
        sum += bestDelta;
        clusters--;
        for (int z = 0; z < groupNb_; z++) {
            if (alive[z] && z != bestX)
                w.Merged[std::min(z, bestX)][std::max(z, bestX)] = joinedCost(std::min(z, bestX), std::max(z, bestX));
        }
        consider();
    }
}

// Moves every group to the table that codes it in the fewest bits (a table
// that misses one of its symbols cannot); false when none moved.
bool SelectorPlan::Reassign(uint8_t* tables, int tableNb) const
{
    bool moved = false;
    for (int g = 0; g < groupNb_; g++) {
        int best = tables[g];
        int64_t bestBits = GroupCost(g, work_->Lens[best]);
        for (int t = 0; t < tableNb; t++) {
            const int64_t bits = GroupCost(g, work_->Lens[t]);
            if (bits < bestBits) {
                bestBits = bits;
                best = t;
            }
        }
        moved |= best != tables[g];
        tables[g] = static_cast<uint8_t>(best);
    }
    return moved;
}

bool SelectorPlan::Make(int groups, const HufPlanEffort& effort)
{
    if (work_ == nullptr) {
        work_ = static_cast<Work*>(malloc(sizeof(Work)));
        if (work_ == nullptr)
            return report_.Fail(Status::kNoMemory, "Malloc(%d): malloc() = NULL", static_cast<int>(sizeof(Work)));
    }
    groupSize_ = SelectorGroupSize(count_, groups);
    groupNb_ = (count_ + groupSize_ - 1) / groupSize_;
    bits_ = INT64_MAX;
    clusterLimit_ = effort.ClusterLimit;
    Work& w = *work_;
    for (int g = 0; g < groupNb_; g++) {
        int32_t* const counts = w.GroupCounts[g];
        memset(counts, 0, sizeof w.GroupCounts[g]);
        const int end = std::min(count_, (g + 1) * groupSize_);
        const uint16_t* const s = symbols_;
        for (int i = g * groupSize_; i < end; i++)
            counts[s[i]]++;
    }
    Cluster();
    // Each round starts from the best tables so far; a round that makes no
    // table cheaper ends the search.
    uint8_t tables[kMaxSelectors];
    memcpy(tables, tables_, sizeof tables);
    int tableNb = tableNb_;
    Fit(tables, tableNb);
    for (int round = 0; round < effort.LloydRounds; round++) {
        if (!Reassign(tables, tableNb))
            break;
        int owner[kMaxSelectors];
        for (int g = 0; g < groupNb_; g++)
            owner[g] = tables[g];
        tableNb = NumberByFirstUse(owner, groupNb_, tables);
        const int64_t bits = Fit(tables, tableNb);
        if (bits >= bits_)
            break;
        bits_ = bits;
        tableNb_ = tableNb;
        memcpy(tables_, tables, sizeof tables);
    }
    // The lengths of the tables kept, reshaped as the level asks.
    bits_ = Fit(tables_, tableNb_);
    if (effort.Reshape) {
        for (int t = 0; t < tableNb_; t++) {
            const int cost = pricer_.Reshape(w.TableCounts[t], w.Lens[t], w.Cost[t]);
            bits_ -= w.Cost[t] - cost;
            w.Cost[t] = cost;
        }
    }
    return true;
}

void SelectorPlan::Write(BitWriter& out)
{
    HufContext& context = pricer_.Context();
    const int width = TableFieldWidth(tableNb_);
    out.PutBits(25, static_cast<uint32_t>(count_ - 1));
    out.PutBits(16, static_cast<uint32_t>(groupSize_ - 1));
    out.PutBits(3, static_cast<uint32_t>(width - 1));
    out.PutBits(width, static_cast<uint32_t>(tableNb_ - 1));
    for (int t = 0; t < tableNb_; t++)
        context.SendTable(out, pricer_.LoadLens(nullptr, work_->Lens[t]));
    uint8_t recent[kMaxSelectors];
    for (int i = 0; i < kMaxSelectors; i++)
        recent[i] = static_cast<uint8_t>(i);
    for (int g = 0; g < groupNb_; g++) {
        int j = 0;
        while (recent[j] != tables_[g])
            j++;
        memmove(recent + 1, recent, static_cast<size_t>(j));
        recent[0] = tables_[g];
        for (int ones = j; ones > 0; ones -= std::min(ones, 24))
            out.PutBits(std::min(ones, 24), (1U << std::min(ones, 24)) - 1);
        out.PutBit(0);
    }
    for (int g = 0; g < groupNb_; g++) {
        HufTable* const table = pricer_.LoadLens(nullptr, work_->Lens[tables_[g]]);
        context.CompCodes(table);
        const uint16_t* const s = symbols_;
        const int end = std::min(count_, (g + 1) * groupSize_);
        for (int i = g * groupSize_; i < end; i++)
            PutHufSymbol(out, table, s[i]);
    }
}

// The figures the reader prints for this layout.
void SelectorPlan::PrintFigures() const
{
    report_.Print("FullBlockSize = %d\n", count_);
    report_.Print("BlockSize = %d\n", groupSize_);
    report_.Print("BlockNb = %d\n", groupNb_);
    report_.Print("TableNb = %d\n", tableNb_);
}

void PrintTotal(Report& report, int blocks, int symbols, int64_t totalLen)
{
    report.Print("BlockNb = %4d, BlockSize = %9.2f, TotalLen = %10.2f\n", blocks,
                 static_cast<double>(symbols) / blocks, static_cast<double>(totalLen) / 8.0);
}

}  // namespace

HufPlanEffort PlanEffortOf(int level)
{
    // First cut and how many coarser ones, refining rounds, merge passes,
    // reshaping, selector group counts tried, reassignment rounds, clusters
    // joined in full.
    switch (level) {
    case 4:
        return {256, 0, 2, 1, false, 0, 0, 0};
    case 5:
        return {128, 0, 4, 1, true, 0, 0, 0};
    case 6:
        return {64, 0, 4, 2, true, 1, 2, 32};
    case 7:
        return {32, 0, 6, 2, true, 1, 4, 64};
    case 8:
        return {32, 2, 8, 3, true, 1, 6, kMaxSelectors};
    default:
        return {32, 3, 16, 3, true, kSelectorGroupCountNb, 8, kMaxSelectors};
    }
}

bool SendPlannedHufBlock(BitWriter& out, HufContext& context, const uint16_t* symbols, int count, int level)
{
    Report& report = context.GetReport();
    if (count <= 0)
        return report.Fail(Status::kBadArgument, "HufBlockSize (%d) <= 0 in SendHufBlock()", count);
    const HufPlanEffort effort = PlanEffortOf(level);
    HufTable table;
    if (!AllocHufTable(report, &table, kSymbolNb, kMaxLen, kLenMethod))
        return false;
    Pricer pricer(context, &table);
    ListPlan lists[2] = {{pricer, report, symbols, count}, {pricer, report, symbols, count}};
    ListPlan* list = &lists[0];
    bool made = list->Make(effort, effort.FirstCut);
    for (int k = 1, cut = effort.FirstCut; made && k <= effort.MoreCuts; k++) {
        cut *= 2;
        ListPlan* const trial = list == &lists[0] ? &lists[1] : &lists[0];
        made = trial->Make(effort, cut);
        if (made && trial->Bits() < list->Bits())
            list = trial;
    }
    SelectorPlan plans[2] = {{pricer, report, symbols, count}, {pricer, report, symbols, count}};
    SelectorPlan* best = nullptr;
    const bool verbose = report.Verbose() >= 2;
    if (made && verbose) {
        PrintTotal(report, list->FirstCutNb(), count, list->FirstCutLen());
        PrintTotal(report, list->BlockNb(), count, list->TotalLen());
    }
    int64_t bestBits = list->Bits();
    for (int k = 0; made && k < effort.GroupCounts; k++) {
        const int groups = kSelectorGroupCounts[k];
        if (!SelectorPlan::Fits(count, groups))
            continue;
        SelectorPlan* const trial = best == &plans[0] ? &plans[1] : &plans[0];
        made = trial->Make(groups, effort);
        if (made && trial->Bits() < bestBits) {
            bestBits = trial->Bits();
            best = trial;
        }
    }
    if (made) {
        if (best == nullptr) {
            list->Write(out);
        } else {
            if (verbose)
                best->PrintFigures();
            best->Write(out);
        }
    }
    FreeHufTable(&table);
    return made && !report.Failed();
}
