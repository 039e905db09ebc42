// Huffman blocks of BWT symbols.
//
// Algorithm
//   The writer cuts the symbols into blocks of 256, prices every block and
//   every neighbouring pair with a real code construction, and with
//   MergeBlocks joins the best pair while a merge costs no bits (the shared
//   block list of huffman_blocks.h). Each block goes out as a 1 bit, 16 bits
//   of its size minus 1, its code lengths (method 1: steps from the last
//   non-zero length) and its codes; a 0 bit ends the list.
//   The reader also takes the selector layout: a set of tables, one unary
//   move-to-front-coded table number per block of BlockSize symbols, then
//   the symbols.
//
// Optimizations
//   - Without MergeBlocks and below -v 2 nobody reads the prices, so only
//     the constructions that warn are run (WarnAsPricing).

#include "bwt/symbol_blocks.h"

#include <algorithm>
#include <cstdio>

#include "bwt/mtf_rle.h"
#include "engine/engine.h"
#include "entropy/huffman.h"
#include "entropy/huffman_blocks.h"
#include "entropy/huffman_tables.h"
#include "foundation/bitstream.h"
#include "foundation/messages.h"

namespace {

constexpr int kSymbolNb = 257;
constexpr int kMaxLen = 25;
constexpr int kLenMethod = 1;
constexpr int kFirstCut = 256;
// The selector list holds one byte per block.
constexpr int kMaxSelectors = 256;

// The fields that announce the block list layout to the reader.
void PutListHeader()
{
    PutBits(25, 0);  // FullBlockSize - 1
    PutBits(16, 0);  // BlockSize - 1
    PutBits(3, 1);   // width of the next field, minus 1
    PutBits(2, 0);   // TableNb - 1
}

int DistinctSymbols(const int32_t* counts)
{
    int distinct = 0;
    for (int i = 0; i < kSymbolNb; i++)
        distinct += counts[i] != 0;
    return distinct;
}

// Room for `count` more symbols at `pos`, or the end of the run.
void CheckRoom(int pos, int count)
{
    if (count > HufBlockCapacity() - pos)
        FatalError("HufBlockSize (%d) > N (%d) in ReceiveHufBlock()", pos + count, N);
}

void ReceiveBlockList()
{
    HufTable table;
    AllocHufTable(&table, kSymbolNb, kMaxLen, kLenMethod);
    int pos = 0;
    for (int count; (count = GetHufBlockHeader(&table)) != 0;) {
        CheckRoom(pos, count);
        uint16_t* const out = HufBlock + pos;
        for (int i = 0; i < count; i++)
            out[i] = static_cast<uint16_t>(GetHufSymbol());
        pos += count;
    }
    FreeHufTable(&table);
    HufBlockSize = pos;
}

void ReceiveSelectorLayout(int fullBlockSize, int blockSize, int blockNb, int tableNb)
{
    if (Verbose >= 2) {
        fprintf(stderr, "FullBlockSize = %d\n", fullBlockSize);
        fprintf(stderr, "BlockSize = %d\n", blockSize);
        fprintf(stderr, "BlockNb = %d\n", blockNb);
        fprintf(stderr, "TableNb = %d\n", tableNb);
    }
    if (blockNb > kMaxSelectors)
        FatalError("BlockNb (%d) > %d in ReceiveHufBlock()", blockNb, kMaxSelectors);
    CheckRoom(0, fullBlockSize);
    HufTable tables[kMaxSelectors];
    for (int t = 0; t < tableNb; t++) {
        AllocHufTable(&tables[t], kSymbolNb, kMaxLen, kLenMethod);
        ReceiveHufTable(&tables[t]);
    }
    // While every index read is below TableNb, the first TableNb entries of
    // the recency list stay the table numbers 0..TableNb-1, so checking the
    // indices checks the table numbers.
    uint8_t selectors[kMaxSelectors];
    for (int k = 0; k < blockNb; k++) {
        int index = 0;
        while (GetBit() == 1) {
            if (++index >= tableNb)
                FatalError("Selector (%d) >= TableNb (%d) in ReceiveHufBlock()", index, tableNb);
        }
        selectors[k] = static_cast<uint8_t>(index);
    }
    UndoMoveToFront(selectors, blockNb);
    int pos = 0;
    for (int k = 0; k < blockNb; k++) {
        HufTable* const table = &tables[selectors[k]];
        CompCodes(table);
        CompDecode(table);
        const int end = std::min(pos + blockSize, fullBlockSize);
        for (; pos < end; pos++)
            HufBlock[pos] = static_cast<uint16_t>(GetHufSymbol());
    }
    for (int t = 0; t < tableNb; t++)
        FreeHufTable(&tables[t]);
    HufBlockSize = fullBlockSize;
}

// Without merging and without the figures, the prices serve nothing but the
// warning the code construction gives for a block (or a pair of blocks)
// with fewer than two distinct symbols; those constructions alone are run,
// in the same order, so the messages stay the same.
void WarnAsPricing(HufTable* table)
{
    int32_t merged[kSymbolNb];
    for (const HufBlockNode* node = FirstHufBlock(); node != nullptr; node = node->Next) {
        if (DistinctSymbols(node->Counts) < 2)
            CompLens(table, node->Counts);
    }
    for (const HufBlockNode* a = FirstHufBlock(); a != nullptr && a->Next != nullptr; a = a->Next) {
        for (int i = 0; i < kSymbolNb; i++)
            merged[i] = a->Counts[i] + a->Next->Counts[i];
        if (DistinctSymbols(merged) < 2)
            CompLens(table, merged);
    }
}

}  // namespace

void SendEmptyHufBlock()
{
    PutListHeader();
    PutBit(0);
}

void SendHufBlock()
{
    if (HufBlockSize <= 0)
        FatalError("HufBlockSize (%d) <= 0 in SendHufBlock()", HufBlockSize);
    HufTable table;
    AllocHufTable(&table, kSymbolNb, kMaxLen, kLenMethod);
    StartHufBlocks(&table, "BWT block node");
    for (int start = 0; start < HufBlockSize; start += kFirstCut) {
        const int end = std::min(start + kFirstCut, HufBlockSize);
        int32_t* const counts = AppendHufBlock(start, end)->Counts;
        for (int i = start; i < end; i++)
            counts[HufBlock[i]]++;
    }
    if (MergeBlocks || Verbose >= 2)
        PriceHufBlocks();
    else
        WarnAsPricing(&table);
    if (Verbose >= 2)
        PrintHufBlocks(HufBlockSize);
    if (MergeBlocks)
        MergeHufBlocks(HufBlockSize);
    if (Verbose >= 2)
        PrintHufBlocks(HufBlockSize);

    PutListHeader();
    for (const HufBlockNode* node = FirstHufBlock(); node != nullptr; node = node->Next) {
        PutHufBlockHeader(&table, node);
        for (int i = node->Start; i < node->End; i++)
            PutHufSymbol(&table, HufBlock[i]);
    }
    PutBit(0);
    FreeHufTable(&table);
    FreeHufBlocks();
}

void ReceiveHufBlock()
{
    const int fullBlockSize = static_cast<int>(GetBits(25)) + 1;
    const int a = static_cast<int>(GetBits(16));
    const int blockSize = a + 1;
    const int blockNb = (a + fullBlockSize) / (a + 1);
    const int width = static_cast<int>(GetBits(3)) + 1;
    const int tableNb = static_cast<int>(GetBits(width)) + 1;
    if (width == 2 && tableNb == 1)
        ReceiveBlockList();
    else
        ReceiveSelectorLayout(fullBlockSize, blockSize, blockNb, tableNb);
}
