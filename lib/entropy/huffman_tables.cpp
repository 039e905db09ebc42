// SPDX-License-Identifier: MIT
// Transmission of Huffman code lengths.
//
// Algorithm
//   Method 2 cuts the lengths of symbols 0..LastSymbol into runs of equal
//   values and codes each run with a 29-symbol length code:
//     0        3..10 zeros     (3 extra bits)
//     1        11..138 zeros   (7 extra bits)
//     2        3..6 more copies of the previous length (2 extra bits)
//     3..28    one length 0..25
//   Runs are cut twice with the same rule, once to count the length-code
//   symbols and once to write them, so counting and writing agree.
//
// Optimizations
//   TableCost prices a table without writing a bit, so that the block coders
//   can compare many ways of cutting their symbols into blocks.
#include "entropy/huffman_tables.h"

#include <cassert>

namespace {

// The length code of method 2.
constexpr int kRunSymbols = 29;
constexpr int kRunMaxLen = 15;
constexpr int kZeros3 = 0;       // 3 + e zeros, e in 3 bits
constexpr int kZeros11 = 1;      // 11 + e zeros, e in 7 bits
constexpr int kRepeat = 2;       // 3 + e copies of the previous length, e in 2 bits
constexpr int kFirstLength = 3;  // symbol 3 + l: one length l

int LastSymbol(const HufTable* table)
{
    int last = table->SymbolNb - 1;
    while (last > 0 && table->Symbols[last].Len == 0)
        last--;
    return last;
}

int SymbolFieldBits(const HufTable* table)
{
    return Log2(table->SymbolNb - 1) + 1;
}

int LenFieldBits(const HufTable* table)
{
    return Log2(table->MaxLen) + 1;
}

// The run-coding rule, for a run of `run` symbols of length `len`: each
// length-code symbol goes to sink(symbol, extraBits, extra).
template <typename Sink>
void CodeRun(int run, int len, Sink& sink)
{
    if (len == 0) {
        for (; run > 138; run -= 138)
            sink(kZeros11, 7, 127);
        if (run >= 11)
            sink(kZeros11, 7, run - 11);
        else if (run >= 3)
            sink(kZeros3, 3, run - 3);
        else
            for (; run > 0; run--)
                sink(kFirstLength, 0, 0);
        return;
    }
    sink(kFirstLength + len, 0, 0);
    run--;
    for (; run > 6; run -= 6)
        sink(kRepeat, 2, 3);
    if (run >= 3)
        sink(kRepeat, 2, run - 3);
    else
        for (; run > 0; run--)
            sink(kFirstLength + len, 0, 0);
}

// Cuts the lengths of symbols 0..LastSymbol into runs and feeds each run's
// symbols to `sink`, in order.
template <typename Sink>
void CodeRuns(const HufTable* table, Sink&& sink)
{
    const int last = LastSymbol(table);
    int i = 0;
    while (i <= last) {
        const int len = table->Symbols[i].Len;
        int j = i + 1;
        while (j <= last && table->Symbols[j].Len == len)
            j++;
        CodeRun(j - i, len, sink);
        i = j;
    }
}

// Writes `count` one bits, then a zero bit.
void PutUnary(BitWriter& out, int count)
{
    for (; count >= 24; count -= 24)
        out.PutBits(24, 0xFFFFFF);
    out.PutBits(count + 1, ((1U << count) - 1) << 1);
}

void SendLengthSteps(BitWriter& out, const HufTable* table, int last)
{
    int p = table->Symbols[0].Len;
    out.PutBits(LenFieldBits(table), static_cast<uint32_t>(p));
    for (int i = 1; i <= last; i++) {
        const int l = table->Symbols[i].Len;
        if (l == 0) {
            out.PutBit(1);
        } else if (l == p) {
            out.PutBits(2, 1);
        } else {
            out.PutBits(3, l < p ? 0 : 1);
            PutUnary(out, (l < p ? p - l : l - p) - 1);
            p = l;
        }
    }
}

// A corrupt description may run far past any sensible length; the value is
// kept in a range where counting cannot overflow, CompCodes rejects it. A
// run of ones cut by the end of the input stops with it.
int ReadStep(BitReader& in, int p, int direction)
{
    p += direction;
    while (in.GetBit() == 1 && !in.Failed()) {
        if (p > -1000 && p < 1000)
            p += direction;
    }
    return p;
}

void ReceiveLengthSteps(BitReader& in, HufTable* table, int last)
{
    int p = static_cast<int>(in.GetBits(LenFieldBits(table)));
    table->Symbols[0].Len = p;
    for (int i = 1; i <= last && !in.Failed(); i++) {
        int l;
        if (in.GetBit() == 1)
            l = 0;
        else if (in.GetBit() == 1)
            l = p;
        else
            l = p = ReadStep(in, p, in.GetBit() == 0 ? -1 : 1);
        if (i < table->SymbolNb)
            table->Symbols[i].Len = l;
    }
}

}  // namespace

// Fills the length-code table from the runs of `table`; returns the bits of
// the extra values the runs will write.
int HufContext::BuildRunTable(const HufTable* table, HufTable* runTable)
{
    int* const counts = runCounts_;
    for (int k = 0; k < kRunSymbols; k++)
        counts[k] = 0;
    CodeRuns(table, [counts](int symbol, int, int) { counts[symbol]++; });
    if (!AllocHufTable(report_, runTable, kRunSymbols, kRunMaxLen, 0))
        return 0;
    CompLens(runTable, counts);
    return 3 * counts[kZeros3] + 7 * counts[kZeros11] + 2 * counts[kRepeat];
}

void HufContext::SendLengthRuns(BitWriter& out, const HufTable* table)
{
    HufTable runTable{};
    BuildRunTable(table, &runTable);
    if (runTable.Symbols == nullptr)
        return;  // the report has failed
    SendTable(out, &runTable);
    CompCodes(&runTable);
    CodeRuns(table, [&out, &runTable](int symbol, int extraBits, int extra) {
        PutHufSymbol(out, &runTable, symbol);
        if (extraBits > 0)
            out.PutBits(extraBits, static_cast<uint32_t>(extra));
    });
    FreeHufTable(&runTable);
}

bool HufContext::ReceiveLengthRuns(BitReader& in, HufTable* table, int last)
{
    HufTable runTable{};
    if (!AllocHufTable(report_, &runTable, kRunSymbols, kRunMaxLen, 0))
        return false;
    if (!ReceiveTable(in, &runTable)) {
        FreeHufTable(&runTable);
        return false;
    }
    CompCodes(&runTable);
    CompDecode(&runTable);
    int p = -1;
    int pos = 0;
    while (pos <= last && !report_.Failed()) {
        const int s = GetSymbol(in);
        int run = 1;
        int len;
        if (s == kZeros3) {
            run = static_cast<int>(in.GetBits(3)) + 3;
            len = 0;
        } else if (s == kZeros11) {
            run = static_cast<int>(in.GetBits(7)) + 11;
            len = 0;
        } else if (s == kRepeat) {
            run = static_cast<int>(in.GetBits(2)) + 3;
            len = p;
        } else {
            len = p = s - kFirstLength;
        }
        // A run reaching past the table is cut at its end.
        for (; run > 0 && pos < table->SymbolNb; run--)
            table->Symbols[pos++].Len = len;
        pos += run;
    }
    FreeHufTable(&runTable);
    return !report_.Failed();
}

void HufContext::SendTable(BitWriter& out, HufTable* table)
{
    const int last = LastSymbol(table);
    out.PutBits(SymbolFieldBits(table), static_cast<uint32_t>(last));
    switch (table->LenMethod) {
    case 0:
        for (int i = 0; i <= last; i++)
            out.PutBits(LenFieldBits(table), static_cast<uint32_t>(table->Symbols[i].Len));
        break;
    case 1:
        SendLengthSteps(out, table, last);
        break;
    default:
        assert(table->LenMethod == 2);
        SendLengthRuns(out, table);
        break;
    }
}

bool HufContext::ReceiveTable(BitReader& in, HufTable* table)
{
    for (int i = 0; i < table->SymbolNb; i++)
        table->Symbols[i] = HufSymbol{0, 0, 0, nullptr};
    // The field may name a symbol past the table: its lengths are read and
    // dropped.
    const int last = static_cast<int>(in.GetBits(SymbolFieldBits(table)));
    switch (table->LenMethod) {
    case 0:
        for (int i = 0; i <= last && !in.Failed(); i++) {
            const int len = static_cast<int>(in.GetBits(LenFieldBits(table)));
            if (i < table->SymbolNb)
                table->Symbols[i].Len = len;
        }
        break;
    case 1:
        ReceiveLengthSteps(in, table, last);
        break;
    default:
        return ReceiveLengthRuns(in, table, last) && !report_.Failed();
    }
    return !report_.Failed();
}

int HufContext::TableCost(HufTable* table)
{
    const int last = LastSymbol(table);
    int bits = SymbolFieldBits(table);
    switch (table->LenMethod) {
    case 0:
        bits += LenFieldBits(table) * (last + 1);
        break;
    case 1: {
        int p = table->Symbols[0].Len;
        bits += LenFieldBits(table);
        for (int i = 1; i <= last; i++) {
            const int l = table->Symbols[i].Len;
            if (l == 0) {
                bits += 1;
            } else if (l == p) {
                bits += 2;
            } else {
                bits += (l < p ? p - l : l - p) + 3;
                p = l;
            }
        }
        break;
    }
    default: {
        HufTable runTable{};
        bits += BuildRunTable(table, &runTable);
        if (runTable.Symbols != nullptr)
            bits += TableCost(&runTable);
        FreeHufTable(&runTable);
        break;
    }
    }
    for (int i = 0; i < table->SymbolNb; i++)
        bits += table->Symbols[i].Count * table->Symbols[i].Len;
    return bits;
}
