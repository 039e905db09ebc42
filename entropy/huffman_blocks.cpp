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
#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "entropy/huffman_tables.h"
#include "foundation/bitstream.h"
#include "foundation/messages.h"

namespace {

HufTable* Table = nullptr;
const char* Label = "";
HufBlockNode* FirstNode = nullptr;
HufBlockNode* LastNode = nullptr;
int BlockNb = 0;
int64_t TotalLen = 0;  // wide: a whole archive member may be one block
int Scratch[kHufMaxSymbols];

// A pair (Node, Node->Next) as it was priced when pushed.
struct PairEntry {
    int32_t Gain;
    int32_t Start;  // Node->Start: among equal gains the smaller comes first
    HufBlockNode* Node;
};

PairEntry* Heap = nullptr;  // max-heap of the pairs that may merge
int HeapLen = 0;
int HeapCap = 0;
HufBlockNode* DeadNodes = nullptr;  // merged away, chained through Next

int PriceCounts(const int* counts)
{
    CompLens(Table, counts);
    return HufCost(Table);
}

// Without merging the pair prices are never read; only the warnings of
// their construction show. CompLens warns for fewer than two symbols; with
// the run method the length code warns too when all runs use one symbol,
// which of two or more coded symbols only {0, 1} (two lengths 1) achieve.
bool PricingWarns(int used)
{
    return used < 2 || (Table->LenMethod == 2 && used == 2 && Scratch[0] != 0 && Scratch[1] != 0);
}

void PriceMerge(HufBlockNode* a)
{
    const HufBlockNode* const b = a->Next;
    int used = 0;
    for (int i = 0; i < Table->SymbolNb; i++) {
        Scratch[i] = a->Counts[i] + b->Counts[i];
        used += Scratch[i] != 0;
    }
    if (!MergeBlocks && !PricingWarns(used)) {
        a->MergedCost = 0;
        return;
    }
    a->MergedCost = PriceCounts(Scratch);
}

bool PairFits(const HufBlockNode* a)
{
    return a->Next != nullptr && a->Size + a->Next->Size <= kHufBlockMaxSize;
}

int PairGain(const HufBlockNode* a)
{
    return a->Cost + a->Next->Cost - a->MergedCost + kHufBlockHeaderBits;
}

// std heap order: true when x comes out after y.
bool PopsLater(const PairEntry& x, const PairEntry& y)
{
    return x.Gain < y.Gain || (x.Gain == y.Gain && x.Start > y.Start);
}

// Only pairs that may merge now go in: a pair over the size limit stays over
// it (sizes only grow), and a pair whose gain changes is pushed again.
void PushPair(HufBlockNode* a)
{
    if (!PairFits(a))
        return;
    const int gain = PairGain(a);
    if (gain < 0)
        return;
    assert(HeapLen < HeapCap);
    Heap[HeapLen++] = PairEntry{gain, a->Start, a};
    std::push_heap(Heap, Heap + HeapLen, PopsLater);
}

// A dead node has Size 0; a live one holds 1 symbol or more.
bool EntryIsCurrent(const PairEntry& e)
{
    const HufBlockNode* const a = e.Node;
    return a->Size != 0 && PairFits(a) && PairGain(a) == e.Gain;
}

// The neighbour pair with the largest gain of 0 or more, or null.
HufBlockNode* BestPair(int* gainOut)
{
    while (HeapLen > 0) {
        const PairEntry top = Heap[0];
        std::pop_heap(Heap, Heap + HeapLen, PopsLater);
        HeapLen--;
        if (EntryIsCurrent(top)) {
            *gainOut = top.Gain;
            return top.Node;
        }
    }
    return nullptr;
}

// Every merge pops an entry and pushes at most two, and merges are fewer
// than the nodes: 2 * BlockNb entries are always enough.
void StartPairHeap()
{
    if (BlockNb > INT_MAX / 2 / static_cast<int>(sizeof(PairEntry)))
        FatalError("BlockNb (%d) too large in MergeHufBlocks()", BlockNb);
    HeapCap = 2 * BlockNb;
    Heap = static_cast<PairEntry*>(Malloc(HeapCap * static_cast<int>(sizeof(PairEntry)), "Huffman block pairs"));
    HeapLen = 0;
    for (HufBlockNode* a = FirstNode; a != nullptr; a = a->Next)
        PushPair(a);
}

void FreeMergeState()
{
    Free(Heap);
    Heap = nullptr;
    HeapLen = 0;
    HeapCap = 0;
    while (DeadNodes != nullptr) {
        HufBlockNode* const next = DeadNodes->Next;
        Free(DeadNodes);
        DeadNodes = next;
    }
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
    b->Size = 0;
    b->Next = DeadNodes;
    DeadNodes = b;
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
    assert(MergeBlocks);  // else PriceHufBlocks left the pair prices out
    if (BlockNb < 2)
        return;
    StartPairHeap();
    for (;;) {
        int gain;
        HufBlockNode* const a = BestPair(&gain);
        if (a == nullptr)
            break;
        TotalLen -= gain;
        BlockNb--;
        if (Verbose >= 3)
            fprintf(stderr, "BlockNb = %4d, BlockSize = %9.2f, TotalLen = %10.2f, Gain = %7.2f\n", BlockNb,
                    static_cast<double>(symbolNb) / BlockNb, static_cast<double>(TotalLen) / 8.0, gain / 8.0);
        MergeWithNext(a);
        PushPair(a);
        if (a->Prev != nullptr)
            PushPair(a->Prev);
    }
    FreeMergeState();
}

void PutHufBlockHeader(HufTable* table, const HufBlockNode* node)
{
    PutBit(1);
    PutBits(16, static_cast<uint32_t>(node->Size - 1));
    CompLens(table, node->Counts);
    SendHufTable(table);
    CompCodes(table);
}

int GetHufBlockHeader(HufTable* table)
{
    if (GetBit() == 0)
        return 0;
    const int count = static_cast<int>(GetBits(16)) + 1;
    ReceiveHufTable(table);
    CompCodes(table);
    CompDecode(table);
    return count;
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
    FreeMergeState();
    while (FirstNode != nullptr) {
        HufBlockNode* const next = FirstNode->Next;
        Free(FirstNode);
        FirstNode = next;
    }
    LastNode = nullptr;
    BlockNb = 0;
    TotalLen = 0;
}
