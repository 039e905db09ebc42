// Huffman blocks of a symbol sequence: pricing and greedy merging.
//
// Algorithm
//   Every node keeps its own Cost and the cost of being merged with its
//   successor, so finding the best pair is a scan over stored values. A merge
//   changes only two pair costs: the merged node with its new successor, and
//   its predecessor with the merged node.
//
// Optimizations
//   None beyond that: the scan is linear per merge, so merging is quadratic
//   in the number of blocks of the first cut, which is small.
#include "entropy/huffman_blocks.h"

#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "entropy/huffman_tables.h"
#include "foundation/messages.h"

namespace {

HufTable* Table = nullptr;
const char* Label = "";
HufBlockNode* FirstNode = nullptr;
HufBlockNode* LastNode = nullptr;
int BlockNb = 0;
int64_t TotalLen = 0;  // wide: a whole archive member may be one block
int Scratch[kHufMaxSymbols];

int PriceCounts(const int* counts)
{
    CompLens(Table, counts);
    return HufCost(Table);
}

void PriceMerge(HufBlockNode* a)
{
    const HufBlockNode* const b = a->Next;
    for (int i = 0; i < Table->SymbolNb; i++)
        Scratch[i] = a->Counts[i] + b->Counts[i];
    a->MergedCost = PriceCounts(Scratch);
}

// The neighbour pair with the largest gain of 0 or more, or null.
HufBlockNode* BestPair(int* gainOut)
{
    HufBlockNode* best = nullptr;
    int bestGain = -1;
    for (HufBlockNode* a = FirstNode; a != nullptr && a->Next != nullptr; a = a->Next) {
        const HufBlockNode* const b = a->Next;
        if (a->Size + b->Size > kHufBlockMaxSize)
            continue;
        const int gain = a->Cost + b->Cost - a->MergedCost + kHufBlockHeaderBits;
        if (gain > bestGain) {
            bestGain = gain;
            best = a;
        }
    }
    *gainOut = bestGain;
    return best;
}

void MergeWithNext(HufBlockNode* a)
{
    HufBlockNode* const b = a->Next;
    a->End = b->End;
    a->Size += b->Size;
    a->Cost = a->MergedCost;
    for (int i = 0; i < Table->SymbolNb; i++)
        a->Counts[i] += b->Counts[i];
    a->Next = b->Next;
    if (a->Next != nullptr)
        a->Next->Prev = a;
    if (LastNode == b)
        LastNode = a;
    Free(b);
    if (a->Next != nullptr)
        PriceMerge(a);
    if (a->Prev != nullptr)
        PriceMerge(a->Prev);
}

}  // namespace

void StartHufBlocks(HufTable* table, const char* label)
{
    FreeHufBlocks();
    Table = table;
    Label = label;
}

HufBlockNode* AppendHufBlock(int start, int end)
{
    const size_t countsBytes = sizeof(int32_t) * static_cast<size_t>(Table->SymbolNb);
    auto* const node = static_cast<HufBlockNode*>(Malloc(static_cast<int>(sizeof(HufBlockNode) + countsBytes), Label));
    node->Next = nullptr;
    node->Prev = LastNode;
    node->Start = start;
    node->End = end;
    node->Size = end - start;
    node->Cost = 0;
    node->MergedCost = 0;
    node->Counts = reinterpret_cast<int32_t*>(node + 1);
    memset(node->Counts, 0, countsBytes);
    if (LastNode != nullptr)
        LastNode->Next = node;
    else
        FirstNode = node;
    LastNode = node;
    BlockNb++;
    return node;
}

void PriceHufBlocks()
{
    for (HufBlockNode* a = FirstNode; a != nullptr; a = a->Next) {
        a->Cost = PriceCounts(a->Counts);
        TotalLen += a->Cost;
    }
    for (HufBlockNode* a = FirstNode; a != nullptr && a->Next != nullptr; a = a->Next)
        PriceMerge(a);
}

void PrintHufBlocks(int symbolNb)
{
    fprintf(stderr, "BlockNb = %4d, BlockSize = %9.2f, TotalLen = %10.2f\n", BlockNb,
            static_cast<double>(symbolNb) / BlockNb, static_cast<double>(TotalLen) / 8.0);
}

void MergeHufBlocks(int symbolNb)
{
    for (;;) {
        int gain;
        HufBlockNode* const a = BestPair(&gain);
        if (a == nullptr)
            return;
        TotalLen -= gain;
        BlockNb--;
        if (Verbose >= 3)
            fprintf(stderr, "BlockNb = %4d, BlockSize = %9.2f, TotalLen = %10.2f, Gain = %7.2f\n", BlockNb,
                    static_cast<double>(symbolNb) / BlockNb, static_cast<double>(TotalLen) / 8.0, gain / 8.0);
        MergeWithNext(a);
    }
}

HufBlockNode* FirstHufBlock()
{
    return FirstNode;
}

int HufBlockNb()
{
    return BlockNb;
}

int64_t HufBlocksTotalLen()
{
    return TotalLen;
}

void FreeHufBlocks()
{
    while (FirstNode != nullptr) {
        HufBlockNode* const next = FirstNode->Next;
        Free(FirstNode);
        FirstNode = next;
    }
    LastNode = nullptr;
    BlockNb = 0;
    TotalLen = 0;
}
