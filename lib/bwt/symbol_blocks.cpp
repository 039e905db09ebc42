// SPDX-License-Identifier: MIT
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

#include "bwt/mtf_rle.h"
#include "entropy/huffman_tables.h"

namespace {

constexpr int kSymbolNb = 257;
constexpr int kMaxLen = 25;
constexpr int kLenMethod = 1;
// The selector list holds one byte per block.
constexpr int kMaxSelectors = 256;

// The fields that announce the block list layout to the reader.
void PutListHeader(BitWriter& out)
{
    out.PutBits(25, 0);  // FullBlockSize - 1
    out.PutBits(16, 0);  // BlockSize - 1
    out.PutBits(3, 1);   // width of the next field, minus 1
    out.PutBits(2, 0);   // TableNb - 1
}

int DistinctSymbols(const int32_t* counts)
{
    int distinct = 0;
    for (int i = 0; i < kSymbolNb; i++)
        distinct += counts[i] != 0;
    return distinct;
}

// Where the symbols read go, and how much room they have.
struct SymbolSink {
    uint16_t* Symbols;
    int Capacity;
    int N;  // the block length, for the messages
};

// Room for `count` more symbols at `pos`; else the report fails.
bool CheckRoom(Report& report, const SymbolSink& sink, int pos, int count)
{
    if (count > sink.Capacity - pos)
        return report.Fail(Status::kDamaged, "HufBlockSize (%d) > N (%d) in ReceiveHufBlock()", pos + count, sink.N);
    return true;
}

int ReceiveBlockList(BitReader& in, HufContext& context, const SymbolSink& sink)
{
    Report& report = context.GetReport();
    HufTable table;
    if (!AllocHufTable(report, &table, kSymbolNb, kMaxLen, kLenMethod))
        return -1;
    int pos = 0;
    for (int count; (count = GetHufBlockHeader(context, in, &table)) != 0;) {
        if (!CheckRoom(report, sink, pos, count))
            break;
        uint16_t* const out = sink.Symbols + pos;
        for (int i = 0; i < count; i++)
            out[i] = static_cast<uint16_t>(context.GetSymbol(in));
        pos += count;
    }
    FreeHufTable(&table);
    return report.Failed() ? -1 : pos;
}

// The tables of the selector layout, released however the reading ends.
struct SelectorTables {
    HufTable Tables[kMaxSelectors] = {};
    ~SelectorTables()
    {
        for (HufTable& t : Tables)
            FreeHufTable(&t);
    }
};

int ReceiveSelectorLayout(BitReader& in, HufContext& context, const SymbolSink& sink, int fullBlockSize, int blockSize,
                          int blockNb, int tableNb)
{
    Report& report = context.GetReport();
    if (report.Verbose() >= 2) {
        report.Print("FullBlockSize = %d\n", fullBlockSize);
        report.Print("BlockSize = %d\n", blockSize);
        report.Print("BlockNb = %d\n", blockNb);
        report.Print("TableNb = %d\n", tableNb);
    }
    if (blockNb > kMaxSelectors)
        return report.Fail(Status::kDamaged, "BlockNb (%d) > %d in ReceiveHufBlock()", blockNb, kMaxSelectors), -1;
    if (!CheckRoom(report, sink, 0, fullBlockSize))
        return -1;
    SelectorTables tables;
    for (int t = 0; t < tableNb; t++) {
        if (!AllocHufTable(report, &tables.Tables[t], kSymbolNb, kMaxLen, kLenMethod) ||
            !context.ReceiveTable(in, &tables.Tables[t]))
            return -1;
    }
    // While every index read is below TableNb, the first TableNb entries of
    // the recency list stay the table numbers 0..TableNb-1, so checking the
    // indices checks the table numbers.
    uint8_t selectors[kMaxSelectors];
    for (int k = 0; k < blockNb; k++) {
        int index = 0;
        while (in.GetBit() == 1) {
            if (++index >= tableNb)
                return report.Fail(Status::kDamaged, "Selector (%d) >= TableNb (%d) in ReceiveHufBlock()", index,
                                   tableNb),
                       -1;
        }
        if (report.Failed())
            return -1;
        selectors[k] = static_cast<uint8_t>(index);
    }
    UndoMoveToFront(selectors, blockNb);
    int pos = 0;
    for (int k = 0; k < blockNb && !report.Failed(); k++) {
        HufTable* const table = &tables.Tables[selectors[k]];
        context.CompCodes(table);
        context.CompDecode(table);
        const int end = std::min(pos + blockSize, fullBlockSize);
        for (; pos < end; pos++)
            sink.Symbols[pos] = static_cast<uint16_t>(context.GetSymbol(in));
    }
    return report.Failed() ? -1 : fullBlockSize;
}

// Without merging and without the figures, the prices serve nothing but the
// warning the code construction gives for a block (or a pair of blocks)
// with fewer than two distinct symbols; those constructions alone are run,
// in the same order, so the messages stay the same.
void WarnAsPricing(HufContext& context, const HufBlockList& blocks, HufTable* table)
{
    int32_t merged[kSymbolNb];
    for (const HufBlockNode* node = blocks.First(); node != nullptr; node = node->Next) {
        if (DistinctSymbols(node->Counts) < 2)
            context.CompLens(table, node->Counts);
    }
    for (const HufBlockNode* a = blocks.First(); a != nullptr && a->Next != nullptr; a = a->Next) {
        for (int i = 0; i < kSymbolNb; i++)
            merged[i] = a->Counts[i] + a->Next->Counts[i];
        if (DistinctSymbols(merged) < 2)
            context.CompLens(table, merged);
    }
}

}  // namespace

void SendEmptyHufBlock(BitWriter& out)
{
    PutListHeader(out);
    out.PutBit(0);
}

bool SendHufBlock(BitWriter& out, HufBlockList& blocks, const uint16_t* symbols, int count, bool mergeBlocks)
{
    HufContext& context = blocks.Context();
    Report& report = context.GetReport();
    HufTable table;
    if (!AllocHufTable(report, &table, kSymbolNb, kMaxLen, kLenMethod))
        return false;
    blocks.Start(&table, mergeBlocks);
    for (int start = 0; start < count; start += kSymbolsPerFirstCut) {
        const int end = std::min(start + kSymbolsPerFirstCut, count);
        HufBlockNode* const node = blocks.Append(start, end);
        if (node == nullptr)
            break;
        for (int i = start; i < end; i++)
            node->Counts[symbols[i]]++;
    }
    const bool verbose = report.Verbose() >= 2;
    if (mergeBlocks || verbose)
        blocks.Price();
    else
        WarnAsPricing(context, blocks, &table);
    if (verbose)
        blocks.Print(count);
    if (mergeBlocks)
        blocks.Merge(count);
    if (verbose)
        blocks.Print(count);

    if (!report.Failed()) {
        PutListHeader(out);
        for (const HufBlockNode* node = blocks.First(); node != nullptr; node = node->Next) {
            blocks.PutHeader(out, &table, node);
            for (int i = node->Start; i < node->End; i++)
                PutHufSymbol(out, &table, symbols[i]);
        }
        out.PutBit(0);
    }
    FreeHufTable(&table);
    blocks.Free();
    return !report.Failed();
}

int ReceiveHufBlock(BitReader& in, HufContext& context, uint16_t* symbols, int capacity, int n)
{
    const int fullBlockSize = static_cast<int>(in.GetBits(25)) + 1;
    const int a = static_cast<int>(in.GetBits(16));
    const int blockSize = a + 1;
    const int blockNb = (a + fullBlockSize) / (a + 1);
    const int width = static_cast<int>(in.GetBits(3)) + 1;
    const int tableNb = static_cast<int>(in.GetBits(width)) + 1;
    if (context.GetReport().Failed())
        return -1;
    const SymbolSink sink{symbols, capacity, n};
    if (width == 2 && tableNb == 1)
        return ReceiveBlockList(in, context, sink);
    return ReceiveSelectorLayout(in, context, sink, fullBlockSize, blockSize, blockNb, tableNb);
}
