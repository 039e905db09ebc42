// SPDX-License-Identifier: MIT
// Huffman blocks of a symbol sequence: pricing and greedy merging.
//
// Algorithm
//   Every node keeps its own Cost and the cost of being merged with its
//   successor, so the gain of a pair is a sum of stored values. A merge
//   changes only two pair costs: the merged node with its new successor, and
//   its predecessor with the merged node. The next merge is the pair with the
//   largest gain, ties to the front (the smallest Start).
//
// Optimizations
//   The pairs wait in a binary max-heap keyed by (gain, -Start), so choosing a
//   merge costs O(log n): a scan of the list per merge would be quadratic, and
//   the first cut of a BWT block has thousands of nodes. A merge does not
//   update the heap in place; it pushes the two re-priced pairs, and an entry
//   that no longer matches its pair (node merged away, gain changed, pair too
//   large) is dropped when it surfaces. An entry whose gain still matches has
//   the key of the current pair, so the choice is the one a full scan makes.
//   Nodes merged away are freed only after the loop, so that stale entries
//   can still be read. What remains is the pricing: two code constructions
//   per merge.
#include "entropy/huffman_blocks.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "entropy/huffman_tables.h"

namespace {

bool PairFits(const HufBlockNode* a)
{
    return a->Next != nullptr && a->Size + a->Next->Size <= kHufBlockMaxSize;
}

int PairGain(const HufBlockNode* a)
{
    return a->Cost + a->Next->Cost - a->MergedCost + kHufBlockHeaderBits;
}

}  // namespace

int HufBlockList::PriceCounts(const int* counts)
{
    context_.CompLens(table_, counts);
    return context_.TableCost(table_);
}

// Without merging the pair prices are never read; only the warnings of
// their construction show. CompLens warns for fewer than two symbols; with
// the run method the length code warns too when all runs use one symbol,
// which of two or more coded symbols only {0, 1} (two lengths 1) achieve.
bool HufBlockList::PricingWarns(int used) const
{
    return used < 2 || (table_->LenMethod == 2 && used == 2 && scratch_[0] != 0 && scratch_[1] != 0);
}

void HufBlockList::PriceMerge(HufBlockNode* a)
{
    const HufBlockNode* const b = a->Next;
    int used = 0;
    for (int i = 0; i < table_->SymbolNb; i++) {
        scratch_[i] = a->Counts[i] + b->Counts[i];
        used += scratch_[i] != 0;
    }
    if (!mergeBlocks_ && !PricingWarns(used)) {
        a->MergedCost = 0;
        return;
    }
    a->MergedCost = PriceCounts(scratch_);
}

namespace {

// std heap order: true when x comes out after y.
template <typename Entry>
bool PopsLater(const Entry& x, const Entry& y)
{
    return x.Gain < y.Gain || (x.Gain == y.Gain && x.Start > y.Start);
}

}  // namespace

// Only pairs that may merge now go in: a pair over the size limit stays over
// it (sizes only grow), and a pair whose gain changes is pushed again.
void HufBlockList::PushPair(HufBlockNode* a)
{
    if (!PairFits(a))
        return;
    const int gain = PairGain(a);
    if (gain < 0)
        return;
    assert(heapLen_ < heapCap_);
    heap_[heapLen_++] = PairEntry{gain, a->Start, a};
    std::push_heap(heap_, heap_ + heapLen_, PopsLater<PairEntry>);
}

// The neighbour pair with the largest gain of 0 or more, or null. A dead
// node has Size 0; a live one holds 1 symbol or more.
HufBlockNode* HufBlockList::BestPair(int* gainOut)
{
    while (heapLen_ > 0) {
        const PairEntry top = heap_[0];
        std::pop_heap(heap_, heap_ + heapLen_, PopsLater<PairEntry>);
        heapLen_--;
        const HufBlockNode* const a = top.Node;
        if (a->Size != 0 && PairFits(a) && PairGain(a) == top.Gain) {
            *gainOut = top.Gain;
            return top.Node;
        }
    }
    return nullptr;
}

// Every merge pops an entry and pushes at most two, and merges are fewer
// than the nodes: 2 * BlockNb entries are always enough.
bool HufBlockList::StartPairHeap()
{
    Report& report = context_.GetReport();
    if (blockNb_ > INT_MAX / 2 / static_cast<int>(sizeof(PairEntry)))
        return report.Fail(Status::kTooLarge, "BlockNb (%d) too large in MergeHufBlocks()", blockNb_);
    heapCap_ = 2 * blockNb_;
    heap_ = static_cast<PairEntry*>(malloc(static_cast<size_t>(heapCap_) * sizeof(PairEntry)));
    if (heap_ == nullptr)
        return report.Fail(Status::kNoMemory, "Malloc(%d): malloc() = NULL", heapCap_ * static_cast<int>(sizeof(PairEntry)));
    heapLen_ = 0;
    for (HufBlockNode* a = firstNode_; a != nullptr; a = a->Next)
        PushPair(a);
    return true;
}

void HufBlockList::FreeMergeState()
{
    free(heap_);
    heap_ = nullptr;
    heapLen_ = 0;
    heapCap_ = 0;
    while (deadNodes_ != nullptr) {
        HufBlockNode* const next = deadNodes_->Next;
        free(deadNodes_);
        deadNodes_ = next;
    }
}

void HufBlockList::MergeWithNext(HufBlockNode* a)
{
    HufBlockNode* const b = a->Next;
    a->End = b->End;
    a->Size += b->Size;
    a->Cost = a->MergedCost;
    for (int i = 0; i < table_->SymbolNb; i++)
        a->Counts[i] += b->Counts[i];
    a->Next = b->Next;
    if (a->Next != nullptr)
        a->Next->Prev = a;
    if (lastNode_ == b)
        lastNode_ = a;
    b->Size = 0;
    b->Next = deadNodes_;
    deadNodes_ = b;
    if (a->Next != nullptr)
        PriceMerge(a);
    if (a->Prev != nullptr)
        PriceMerge(a->Prev);
}

void HufBlockList::Start(HufTable* table, bool mergeBlocks)
{
    Free();
    table_ = table;
    mergeBlocks_ = mergeBlocks;
}

HufBlockNode* HufBlockList::Append(int start, int end)
{
    const size_t countsBytes = sizeof(int32_t) * static_cast<size_t>(table_->SymbolNb);
    auto* const node = static_cast<HufBlockNode*>(malloc(sizeof(HufBlockNode) + countsBytes));
    if (node == nullptr) {
        context_.GetReport().Fail(Status::kNoMemory, "Malloc(%d): malloc() = NULL",
                                  static_cast<int>(sizeof(HufBlockNode) + countsBytes));
        return nullptr;
    }
    node->Next = nullptr;
    node->Prev = lastNode_;
    node->Start = start;
    node->End = end;
    node->Size = end - start;
    node->Cost = 0;
    node->MergedCost = 0;
    node->Counts = reinterpret_cast<int32_t*>(node + 1);
    memset(node->Counts, 0, countsBytes);
    if (lastNode_ != nullptr)
        lastNode_->Next = node;
    else
        firstNode_ = node;
    lastNode_ = node;
    blockNb_++;
    return node;
}

void HufBlockList::Price()
{
    for (HufBlockNode* a = firstNode_; a != nullptr; a = a->Next) {
        a->Cost = PriceCounts(a->Counts);
        totalLen_ += a->Cost;
    }
    for (HufBlockNode* a = firstNode_; a != nullptr && a->Next != nullptr; a = a->Next)
        PriceMerge(a);
}

void PrintHufBlockLine(Report& report, int blockNb, int symbolNb, int64_t totalLen)
{
    report.Print("BlockNb = %4d, BlockSize = %9.2f, TotalLen = %10.2f\n", blockNb,
                 static_cast<double>(symbolNb) / blockNb, static_cast<double>(totalLen) / 8.0);
}

void PrintHufMergeLine(Report& report, int blockNb, int symbolNb, int64_t totalLen, int64_t gain)
{
    report.Print("BlockNb = %4d, BlockSize = %9.2f, TotalLen = %10.2f, Gain = %7.2f\n", blockNb,
                 static_cast<double>(symbolNb) / blockNb, static_cast<double>(totalLen) / 8.0,
                 static_cast<double>(gain) / 8.0);
}

void HufBlockList::Print(int symbolNb)
{
    PrintHufBlockLine(context_.GetReport(), blockNb_, symbolNb, totalLen_);
}

void HufBlockList::Merge(int symbolNb)
{
    assert(mergeBlocks_);  // else Price left the pair prices out
    if (blockNb_ < 2 || !StartPairHeap())
        return;
    Report& report = context_.GetReport();
    for (;;) {
        int gain;
        HufBlockNode* const a = BestPair(&gain);
        if (a == nullptr)
            break;
        totalLen_ -= gain;
        blockNb_--;
        if (report.Verbose() >= 3)
            PrintHufMergeLine(report, blockNb_, symbolNb, totalLen_, gain);
        MergeWithNext(a);
        PushPair(a);
        if (a->Prev != nullptr)
            PushPair(a->Prev);
    }
    FreeMergeState();
}

void HufBlockList::PutHeader(BitWriter& out, HufTable* table, const HufBlockNode* node)
{
    out.PutBit(1);
    out.PutBits(16, static_cast<uint32_t>(node->Size - 1));
    context_.CompLens(table, node->Counts);
    context_.SendTable(out, table);
    context_.CompCodes(table);
}

int GetHufBlockHeader(HufContext& context, BitReader& in, HufTable* table)
{
    if (in.GetBit() == 0)
        return 0;
    const int count = static_cast<int>(in.GetBits(16)) + 1;
    if (!context.ReceiveTable(in, table))
        return 0;
    context.CompCodes(table);
    context.CompDecode(table);
    return count;
}

void HufBlockList::Free()
{
    FreeMergeState();
    while (firstNode_ != nullptr) {
        HufBlockNode* const next = firstNode_->Next;
        free(firstNode_);
        firstNode_ = next;
    }
    lastNode_ = nullptr;
    blockNb_ = 0;
    totalLen_ = 0;
}
