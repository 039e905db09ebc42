// SPDX-License-Identifier: MIT
// Huffman blocks of the LZH codes chosen by cost.
//
// Algorithm
//   Pricing: the symbols a block uses, sorted by count, get their code
//   lengths from the in-place construction of Moffat and Katajainen (an
//   optimal code, so the codewords total what the coder's own
//   construction gives); the table is priced as the format sends it: the
//   run code of the lengths, itself a Huffman code of 29 symbols sent in
//   4-bit lengths.
//
//   Choosing: the codes are cut into pieces of a few hundred codes, which
//   are merged, the pair that saves most bits first, while a merge saves
//   bits (the 17 header bits of the block that goes included). Then every
//   boundary is moved to the place nearby where the two blocks beside it
//   cost least, or taken away when one block costs less than two.
//
// Optimizations
//   Pricing looks at the symbols a block uses only (a bit set of them goes
//   with each count array), and sorts them by count in passes of 8 bits.
//   The merging goes window by window (1024 pieces): a block holds at most
//   65536 codes, so a merge hardly depends on pieces far away, and the
//   counts of a window's pieces are all the memory it takes. The last
//   block of a window is carried into the next one. Boundaries are moved
//   on a coarse grid first, then on the fine one around the best place.
#include "lzh/lzh_blocks.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/memory.h"
#include "lzh/lz77_parse.h"

namespace {

// The length code of the table description (see entropy/huffman_tables).
constexpr int kRunSymbols = 29;
constexpr int kZeros3 = 0;
constexpr int kZeros11 = 1;
constexpr int kRepeat = 2;
constexpr int kFirstLength = 3;
constexpr int kSymbolFieldBits = 10;  // LastSymbol of 800 symbols
constexpr int kRunFieldBits = 5;      // LastSymbol of the length code
constexpr int kRunLengthBits = 4;     // each of its lengths

// Code lengths for the sorted weights a[0..n) (ascending), in place:
// afterwards a[i] is the length of the code of the i-th weight.
void MinimumRedundancy(uint32_t* a, int n)
{
    if (n == 1) {
        a[0] = 1;
        return;
    }
    a[0] += a[1];
    int root = 0;
    int leaf = 2;
    for (int next = 1; next < n - 1; next++) {
        if (leaf >= n || a[root] < a[leaf]) {
            a[next] = a[root];
            a[root++] = static_cast<uint32_t>(next);
        } else {
            a[next] = a[leaf++];
        }
        if (leaf >= n || (root < next && a[root] < a[leaf])) {
            a[next] += a[root];
            a[root++] = static_cast<uint32_t>(next);
        } else {
            a[next] += a[leaf++];
        }
    }
    a[n - 2] = 0;
    for (int next = n - 3; next >= 0; next--)
        a[next] = a[a[next]] + 1;
    int avail = 1;
    int used = 0;
    uint32_t depth = 0;
    int root2 = n - 2;
    int next = n - 1;
    while (avail > 0) {
        while (root2 >= 0 && a[root2] == depth) {
            used++;
            root2--;
        }
        while (avail > used) {
            a[next--] = depth;
            avail--;
        }
        avail = 2 * used;
        depth++;
        used = 0;
    }
}

// The run code's symbols for a run of `run` lengths `len`, as the table
// description cuts it: counted into counts, extra bits into *extra.
void CountRun(int run, int len, int32_t* counts, int64_t* extra)
{
    if (len == 0) {
        for (; run > 138; run -= 138) {
            counts[kZeros11]++;
            *extra += 7;
        }
        if (run >= 11) {
            counts[kZeros11]++;
            *extra += 7;
        } else if (run >= 3) {
            counts[kZeros3]++;
            *extra += 3;
        } else {
            counts[kFirstLength] += run;
        }
        return;
    }
    counts[kFirstLength + len]++;
    run--;
    for (; run > 6; run -= 6) {
        counts[kRepeat]++;
        *extra += 2;
    }
    if (run >= 3) {
        counts[kRepeat]++;
        *extra += 2;
    } else {
        counts[kFirstLength + len] += run;
    }
}

}  // namespace

// Code lengths of the symbols of the set `words` (with their counts) into
// lens_; order_ holds the symbols in increasing order. Returns how many
// symbols have a code, and the codewords' bits in *dataBits. One counted
// symbol gets a second code beside it, as the coder's construction does.
int LzhBlockPricer::Lengths(const int32_t* counts, const uint64_t* words, int wordNb, int64_t* dataBits)
{
    int used = 0;
    uint32_t most = 0;
    for (int k = 0; k < wordNb; k++) {
        for (uint64_t w = words[k]; w != 0; w &= w - 1) {
            const int s = 64 * k + __builtin_ctzll(w);
            order_[used++] = static_cast<uint32_t>(s);
            const auto count = static_cast<uint32_t>(counts[s]);
            most = count > most ? count : most;
        }
    }
    if (used <= 1) {
        *dataBits = used == 1 ? counts[order_[0]] : 0;
        if (used == 0)
            return 0;
        const uint32_t s = order_[0];
        const uint32_t other = counts[0] != 0 ? 1 : 0;
        lens_[s] = 1;
        lens_[other] = 1;
        order_[0] = s < other ? s : other;
        order_[1] = s < other ? other : s;
        return 2;
    }
    SortByCount(counts, used, most);
    for (int i = 0; i < used; i++)
        work_[i] = static_cast<uint32_t>(counts[sorted_[i]]);
    MinimumRedundancy(work_, used);
    int64_t bits = 0;
    for (int i = 0; i < used; i++) {
        const uint32_t s = sorted_[i];
        lens_[s] = static_cast<uint8_t>(work_[i]);
        bits += static_cast<int64_t>(counts[s]) * work_[i];
    }
    *dataBits = bits;
    return used;
}

// Sorts the `used` symbols of order_ by count into sorted_, stably: by
// passes of 8 bits of the count, as few as the largest count needs; a few
// symbols by insertion.
void LzhBlockPricer::SortByCount(const int32_t* counts, int used, uint32_t most)
{
    if (used <= 32) {
        for (int i = 0; i < used; i++) {
            const uint32_t s = order_[i];
            const int32_t c = counts[s];
            int j = i;
            for (; j > 0 && counts[sorted_[j - 1]] > c; j--)
                sorted_[j] = sorted_[j - 1];
            sorted_[j] = s;
        }
        return;
    }
    const uint32_t* from = order_;
    uint32_t* to = sorted_;
    uint32_t* spare = work_;
    for (int shift = 0; shift == 0 || (most >> shift) != 0; shift += 8) {
        int bucket[257] = {};
        for (int i = 0; i < used; i++)
            bucket[((static_cast<uint32_t>(counts[from[i]]) >> shift) & 255) + 1]++;
        for (int b = 0; b < 256; b++)
            bucket[b + 1] += bucket[b];
        for (int i = 0; i < used; i++)
            to[bucket[(static_cast<uint32_t>(counts[from[i]]) >> shift) & 255]++] = from[i];
        from = to;
        std::swap(to, spare);
    }
    if (from != sorted_)
        memcpy(sorted_, from, sizeof(uint32_t) * static_cast<size_t>(used));
}

// The bits of the table description of the lengths in lens_ of the `used`
// symbols in order_, less its data: the run code's own table and the runs.
int LzhBlockPricer::TableBits(int used, const int32_t* /*counts*/)
{
    for (int k = 0; k < kRunSymbols; k++)
        runCounts_[k] = 0;
    int64_t extra = 0;
    int prev = -1;
    int run = 0;
    int runLen = 0;
    for (int i = 0; i < used; i++) {
        const int s = static_cast<int>(order_[i]);
        const int len = lens_[s];
        if (s > prev + 1) {
            if (run > 0)
                CountRun(run, runLen, runCounts_, &extra);
            CountRun(s - prev - 1, 0, runCounts_, &extra);
            run = 0;
        }
        if (run > 0 && len == runLen) {
            run++;
        } else {
            if (run > 0)
                CountRun(run, runLen, runCounts_, &extra);
            run = 1;
            runLen = len;
        }
        prev = s;
    }
    if (run > 0)
        CountRun(run, runLen, runCounts_, &extra);
    uint64_t runWords[1] = {0};
    for (int k = 0; k < kRunSymbols; k++)
        runWords[0] |= static_cast<uint64_t>(runCounts_[k] != 0) << k;
    int64_t runBits = 0;
    const int runUsed = Lengths(runCounts_, runWords, 1, &runBits);
    const int runLast = runUsed > 0 ? static_cast<int>(order_[runUsed - 1]) : 0;
    return static_cast<int>(kSymbolFieldBits + kRunFieldBits + kRunLengthBits * (runLast + 1) + runBits + extra);
}

int64_t LzhBlockPricer::Price(const int32_t* counts, const LzhSymbolSet& used)
{
    int64_t bits = 0;
    const int symbols = Lengths(counts, used.Words, LzhSymbolSet::kWords, &bits);
    if (symbols == 0)
        return kSymbolFieldBits + 1;  // (no block is empty)
    return bits + TableBits(symbols, counts);
}

int64_t LzhBlockPricer::Price(const int32_t* counts)
{
    LzhSymbolSet used;
    used.Clear();
    for (int s = 0; s < kLzhSymbolNb; s++) {
        if (counts[s] != 0)
            used.Add(s);
    }
    return Price(counts, used);
}

// ---- Choosing the blocks ----

LzhBlockChooser::~LzhBlockChooser()
{
    FreeWork();
}

void LzhBlockChooser::FreeWork()
{
    Release(report_, symbols_, sizeof(uint16_t) * symbolCapacity_);
    Release(report_, nodeCounts_, sizeof(int32_t) * kLzhSymbolNb * static_cast<size_t>(nodeCapacity_));
    free(nodes_);
    symbols_ = nullptr;
    nodeCounts_ = nullptr;
    nodes_ = nullptr;
    symbolCapacity_ = 0;
    nodeCapacity_ = 0;
}

// Room for the symbols of `count` codes, kept for the next block.
bool LzhBlockChooser::ReserveSymbols(int count)
{
    if (static_cast<size_t>(count) < symbolCapacity_)
        return true;
    Release(report_, symbols_, sizeof(uint16_t) * symbolCapacity_);
    symbolCapacity_ = 0;
    const size_t bytes = sizeof(uint16_t) * (static_cast<size_t>(count) + 1);
    symbols_ = static_cast<uint16_t*>(Allocate(report_, bytes, "LZ77 block symbols"));
    if (symbols_ == nullptr)
        return false;
    symbolCapacity_ = static_cast<size_t>(count) + 1;
    return true;
}

// Room for the counts of `nodes` nodes (a window's pieces and a block
// carried over), kept for the next block.
bool LzhBlockChooser::ReserveNodes(int nodes)
{
    if (nodes <= nodeCapacity_)
        return true;
    Release(report_, nodeCounts_, sizeof(int32_t) * kLzhSymbolNb * static_cast<size_t>(nodeCapacity_));
    free(nodes_);
    nodes_ = nullptr;
    nodeCapacity_ = 0;
    const size_t countBytes = sizeof(int32_t) * kLzhSymbolNb * static_cast<size_t>(nodes);
    nodeCounts_ = static_cast<int32_t*>(Allocate(report_, countBytes, "LZ77 block counts"));
    if (nodeCounts_ == nullptr)
        return false;
    nodes_ = static_cast<Node*>(malloc(sizeof(Node) * static_cast<size_t>(nodes)));
    if (nodes_ == nullptr) {
        Release(report_, nodeCounts_, countBytes);
        nodeCounts_ = nullptr;
        return report_.Fail(Status::kNoMemory, "Malloc(%d): malloc() = NULL",
                            static_cast<int>(sizeof(Node) * static_cast<size_t>(nodes)));
    }
    nodeCapacity_ = nodes;
    for (int k = 0; k < nodes; k++)
        nodes_[k].Counts = nodeCounts_ + static_cast<size_t>(k) * kLzhSymbolNb;
    return true;
}

void LzhBlockChooser::SetSymbols(const uint16_t* lens, const uint16_t* dists, int count)
{
    uint16_t* const symbols = symbols_;
    for (int i = 0; i < count; i++) {
        const int len = lens[i];
        symbols[i] = static_cast<uint16_t>(
            len == 1 ? dists[i] : kLiteralNb + kSlotNb * GetSlot(len - MinMatch) + GetSlot(dists[i]));
    }
}

void LzhBlockChooser::CountRange(int start, int end, int32_t* counts, LzhSymbolSet* used) const
{
    memset(counts, 0, sizeof(int32_t) * kLzhSymbolNb);
    used->Clear();
    const uint16_t* const symbols = symbols_;
    for (int i = start; i < end; i++) {
        counts[symbols[i]]++;
        used->Add(symbols[i]);
    }
}

int64_t LzhBlockChooser::MergedPrice(const Node& a, const Node& b)
{
    if ((a.End - a.Start) + (b.End - b.Start) > kHufBlockMaxSize)
        return INT64_MAX / 4;  // no gain can make it
    LzhSymbolSet& used = scratchUsed_;
    used = a.Used;
    used.Join(b.Used);
    int32_t* const sum = scratch_;
    used.ForEach([&](int s) { sum[s] = a.Counts[s] + b.Counts[s]; });
    return pricer_.Price(sum, used);
}

// Merges the nodes [0, nodeNb) of a window, the pair with the largest gain
// first (the leftmost of equal ones), while a merge saves bits; returns
// how many nodes are left, moved to the front in order. Shows a Gain line
// per merge at verbosity 3 when the lines are shown.
int LzhBlockChooser::MergeWindow(int nodeNb, int count)
{
    Node* const nodes = nodes_;
    for (int k = 0; k < nodeNb; k++) {
        nodes[k].Next = k + 1;
        if (k + 1 < nodeNb)
            nodes[k].MergedCost = MergedPrice(nodes[k], nodes[k + 1]);
    }
    for (;;) {
        int best = -1;
        int bestPrev = -1;
        int64_t bestGain = 0;
        for (int k = 0, prev = -1; nodes[k].Next < nodeNb; prev = k, k = nodes[k].Next) {
            const Node& b = nodes[nodes[k].Next];
            const int64_t gain = nodes[k].Cost + b.Cost - nodes[k].MergedCost + kHufBlockHeaderBits;
            if (gain > bestGain) {
                bestGain = gain;
                best = k;
                bestPrev = prev;
            }
        }
        if (best < 0)
            break;
        if (shown_) {
            shownNb_--;
            shownBits_ -= bestGain;
            if (report_.Verbose() >= 3)
                PrintHufMergeLine(report_, shownNb_, count, shownBits_, bestGain);
        }
        Node& a = nodes[best];
        const Node& b = nodes[a.Next];
        a.End = b.End;
        a.Cost = a.MergedCost;
        b.Used.ForEach([&](int s) { a.Counts[s] += b.Counts[s]; });
        a.Used.Join(b.Used);
        a.Next = b.Next;
        if (a.Next < nodeNb)
            a.MergedCost = MergedPrice(a, nodes[a.Next]);
        if (bestPrev >= 0)
            nodes[bestPrev].MergedCost = MergedPrice(nodes[bestPrev], a);
    }
    int live = 0;
    for (int k = 0; k < nodeNb;) {
        const int next = nodes[k].Next;
        if (k != live)
            std::swap(nodes[live], nodes[k]);
        live++;
        k = next;
    }
    return live;
}

// Both blocks [a, m) and [m, b), with left_ and right_ holding their counts.
int64_t LzhBlockChooser::BoundaryCost(int a, int m, int b)
{
    if (m - a > kHufBlockMaxSize || b - m > kHufBlockMaxSize)
        return INT64_MAX / 4;
    return pricer_.Price(left_, leftUsed_) + pricer_.Price(right_, rightUsed_);
}

// Moves the boundary whose blocks left_ and right_ count from `from` to
// `to`.
void LzhBlockChooser::MoveBoundary(int from, int to)
{
    const uint16_t* const symbols = symbols_;
    for (int i = from; i < to; i++) {
        const int symbol = symbols[i];
        if (left_[symbol]++ == 0)
            leftUsed_.Add(symbol);
        if (--right_[symbol] == 0)
            rightUsed_.Remove(symbol);
    }
    for (int i = to; i < from; i++) {
        const int symbol = symbols[i];
        if (right_[symbol]++ == 0)
            rightUsed_.Add(symbol);
        if (--left_[symbol] == 0)
            leftUsed_.Remove(symbol);
    }
}

// Moves each boundary of the chosen blocks, in order, to a place within a
// piece of it (on a grid of `step` codes, which divides the piece) where
// the two blocks beside it cost less: the cheapest place of a coarse grid
// around it, then step by step from there while that saves bits. So a
// boundary never moves to a dearer place. Takes the boundary away where
// one block costs less than the two.
void LzhBlockChooser::Refine(int count, int piece, int step)
{
    constexpr int kCoarse = 4;  // steps between the places tried first
    std::vector<int>& starts = starts_;
    for (size_t k = 1; k < starts.size(); k++) {
        const int a = starts[k - 1];
        const int m = starts[k];
        const int b = k + 1 < starts.size() ? starts[k + 1] : count;
        const int lo = m - ((m - a - 1) / step < piece / step ? (m - a - 1) / step : piece / step) * step;
        const int hi = m + ((b - m - 1) / step < piece / step ? (b - m - 1) / step : piece / step) * step;
        CountRange(a, m, left_, &leftUsed_);
        CountRange(m, b, right_, &rightUsed_);
        int at = m;
        int64_t best = BoundaryCost(a, m, b);
        int here = m;
        const auto tryAt = [&](int place) {
            MoveBoundary(here, place);
            here = place;
            const int64_t cost = BoundaryCost(a, place, b);
            if (cost < best) {
                best = cost;
                at = place;
                return true;
            }
            return false;
        };
        const int coarse = kCoarse * step;
        for (int place = m - coarse; place >= lo; place -= coarse)
            tryAt(place);
        for (int place = m + coarse; place <= hi; place += coarse)
            tryAt(place);
        for (const int direction : {-step, step}) {
            const int from = at;
            for (int place = from + direction; place >= lo && place <= hi && tryAt(place);)
                place += direction;
            if (at != from)
                break;
        }
        if (b - a <= kHufBlockMaxSize) {
            // The two blocks as one: the counts of both, wherever they part.
            scratchUsed_ = leftUsed_;
            scratchUsed_.Join(rightUsed_);
            scratchUsed_.ForEach([&](int symbol) { scratch_[symbol] = left_[symbol] + right_[symbol]; });
            if (pricer_.Price(scratch_, scratchUsed_) <= best + kHufBlockHeaderBits) {
                starts.erase(starts.begin() + static_cast<std::ptrdiff_t>(k));
                k--;
                continue;
            }
        }
        starts[k] = at;
    }
}

uint16_t* LzhBlockChooser::Symbols(int count)
{
    return ReserveSymbols(count) ? symbols_ : nullptr;
}

// The price of the blocks of symbols_[0..count) that start at starts_,
// headers left out.
int64_t LzhBlockChooser::PriceStarts(int count)
{
    int64_t bits = 0;
    for (int k = 0; k < BlockNb(); k++) {
        const int end = k + 1 < BlockNb() ? BlockStart(k + 1) : count;
        CountRange(BlockStart(k), end, scratch_, &scratchUsed_);
        bits += pricer_.Price(scratch_, scratchUsed_);
    }
    return bits;
}

bool LzhBlockChooser::ChooseStarts(int count, int piece, int step)
{
    const int pieces = count / piece + 1;
    if (!ReserveNodes((pieces < kWindowPieces ? pieces : kWindowPieces) + 1))
        return false;
    GuardHeap(report_, [&] {
        shownNb_ = 0;
        shownBits_ = 0;
        if (shown_) {
            // The first cut as a whole, for the first line.
            starts_.clear();
            for (int pos = 0; pos < count; pos += piece)
                starts_.push_back(pos);
            shownNb_ = BlockNb();
            shownBits_ = PriceStarts(count);
            PrintHufBlockLine(report_, shownNb_, count, shownBits_);
        }
        starts_.clear();
        int nodeNb = 0;  // in the window, the block carried from the last first
        for (int pos = 0; pos < count;) {
            while (nodeNb < kWindowPieces && pos < count) {
                Node& node = nodes_[nodeNb++];
                node.Start = pos;
                node.End = count - pos > piece ? pos + piece : count;
                CountRange(node.Start, node.End, node.Counts, &node.Used);
                node.Cost = pricer_.Price(node.Counts, node.Used);
                pos = node.End;
            }
            const int live = MergeWindow(nodeNb, count);
            const int kept = pos < count ? live - 1 : live;
            for (int k = 0; k < kept; k++)
                starts_.push_back(nodes_[k].Start);
            if (kept < live)
                std::swap(nodes_[0], nodes_[live - 1]);
            nodeNb = live - kept;
        }
        if (step > 0)
            Refine(count, piece, step);
        // As merging counts it: the first cut's price less every block
        // header saved.
        if (shown_) {
            const int64_t saved = int64_t{kHufBlockHeaderBits} * ((count + piece - 1) / piece - BlockNb());
            PrintHufBlockLine(report_, BlockNb(), count, PriceStarts(count) - saved);
        }
    });
    return !report_.Failed();
}

int64_t LzhBlockChooser::BlockCounts(int k, int count, int32_t* counts) const
{
    const int end = k + 1 < BlockNb() ? BlockStart(k + 1) : count;
    LzhSymbolSet used;
    CountRange(BlockStart(k), end, counts, &used);
    return end - BlockStart(k);
}

bool LzhBlockChooser::Choose(const uint16_t* lens, const uint16_t* dists, int count, const LzhLevel& choice,
                             HufBlockList& blocks)
{
    if (Symbols(count) == nullptr)
        return false;
    SetSymbols(lens, dists, count);
    shown_ = report_.Verbose() >= 2;
    const bool chosen = ChooseStarts(count, choice.Piece, choice.Step);
    shown_ = false;
    if (!chosen)
        return false;
    for (int k = 0; k < BlockNb(); k++) {
        const int end = k + 1 < BlockNb() ? BlockStart(k + 1) : count;
        HufBlockNode* const node = blocks.Append(BlockStart(k), end);
        if (node == nullptr)
            return false;
        CountRange(BlockStart(k), end, node->Counts, &scratchUsed_);
    }
    return true;
}
