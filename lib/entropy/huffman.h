// SPDX-License-Identifier: MIT
// Huffman code construction, canonical codes and symbol coding, shared by
// the LZH and BWT block coders.
//
// A HufTable holds, per symbol, its count, its code length and its code.
// Call order, encoder: AllocHufTable once; per coded block CompLens(counts),
// then SendTable (huffman_tables.h) and CompCodes in either order, then one
// PutHufSymbol per symbol; FreeHufTable at the end.
// Decoder: AllocHufTable once; per table ReceiveTable, CompCodes,
// CompDecode, then GetSymbol for each symbol.
//
// The construction scratch and the decoding tables live in a HufContext,
// one per coder: one construction runs at a time in a context, and exactly
// one table is decodable there, the last one given to CompCodes and
// CompDecode. Contexts share nothing, so coders on different threads each
// have their own.
#pragma once

#include <cstdint>

#include "foundation/bit_reader.h"
#include "foundation/bit_writer.h"
#include "foundation/report.h"

// Sizes of the largest alphabet and the longest code anyone asks for.
constexpr int kHufMaxSymbols = 1024;
constexpr int kHufMaxLen = 25;  // the widest PutBits/GetBits

struct HufSymbol {
    int32_t Count;      // times the symbol is still to be coded
    int32_t Len;        // code length, 0 = no code (subtree height inside CompLens)
    int32_t Code;       // code value, right-aligned in Len bits
    HufSymbol* Parent;  // tree node, used inside CompLens only
};

struct HufTable {
    int32_t SymbolNb;    // 2..1024 symbols
    int32_t MaxLen;      // longest code allowed, 1..25; also the length field width
    int32_t LenMethod;   // 0, 1 or 2: how the lengths are transmitted
    HufSymbol* Symbols;  // SymbolNb records, owned by the table
};

// Fills in the three values and allocates the symbol records (contents left
// to CompLens or ReceiveTable). False, with the report failed ("AllocHufTable():
// Not enough memory"), when the heap refuses.
[[nodiscard]] bool AllocHufTable(Report& report, HufTable* table, int symbolNb, int maxLen, int lenMethod);

// Releases the symbol records and clears the pointer and SymbolNb; harmless
// on a table already freed.
void FreeHufTable(HufTable* table);

// Writes the code of symbol s and decrements its Count. Needs only the Len and
// Code stored in the record, so other tables may be built in between.
inline void PutHufSymbol(BitWriter& out, HufTable* table, int s)
{
    HufSymbol& symbol = table->Symbols[s];
    assert(symbol.Len >= 1 && symbol.Len <= kHufMaxLen);
    out.PutBits(symbol.Len, static_cast<uint32_t>(symbol.Code));
    symbol.Count--;
}

// floor(log2 x) for x >= 1, and -1 for x <= 0.
int Log2(int x);

class HufContext {
public:
    // Warnings and errors go to `report`, which the context does not own.
    explicit HufContext(Report& report) : report_(report) {}
    HufContext(const HufContext&) = delete;
    HufContext& operator=(const HufContext&) = delete;

    Report& GetReport() const { return report_; }

    // Copies counts[0..SymbolNb) into Count and computes every Len (0 for a
    // count of 0) by a heap-based Huffman construction whose ties go to the
    // shallower subtree. Fewer than two counted symbols warn and give two
    // codes of length 1 (one symbol) or none. Lengths never exceed MaxLen:
    // counts extreme enough to go deeper are halved until the code fits.
    void CompLens(HufTable* table, const int* counts);

    // Gives every symbol with a length its canonical code (the longest codes
    // take the numerically smallest values) and fills the per-length table.
    // Reports with an error line, and goes on, when the lengths are no
    // complete prefix code; a length outside 0..MaxLen is reported and then
    // treated as 0 (no code).
    void CompCodes(HufTable* table);

    // Makes `table` the decodable one; needs the per-length table that
    // CompCodes(table) has just made.
    void CompDecode(HufTable* table);

    // Reads one code and returns its symbol, using the table given last to
    // CompDecode. Untrusted input: a bit pattern that is no code of that
    // table fails the report ("GetHufSymbol(): invalid code") and returns
    // symbol 0; the end of the input inside a code fails it with the GetBit
    // message and returns the symbol of the code completed with zero bits.
    // Either way the symbol is one of the table's.
    inline int GetSymbol(BitReader& in);

    // Table transmission and pricing (huffman_tables.cpp).
    // Writes the description of the table's lengths (after CompLens).
    void SendTable(BitWriter& out, HufTable* table);
    // Reads a description written for a table of the same SymbolNb, MaxLen
    // and LenMethod: sets every Len and clears Count, Code and Parent.
    // Untrusted input: runs and lengths past the table's end are dropped,
    // and lengths that make no complete code are left for CompCodes to
    // report. False when the report has failed (input cut short, memory).
    [[nodiscard]] bool ReceiveTable(BitReader& in, HufTable* table);
    // Exactly the bits that SendTable writes plus Count x Len over all
    // symbols. Writes nothing and keeps the decoding tables; reuses the
    // construction scratch of CompLens.
    int TableCost(HufTable* table);

private:
    void UpdateHeap(int k);
    int BuildTree(HufTable* table, const int* counts);
    void BuildLookup();
    int InvalidCode(BitReader& in, int len);
    int DecodeLong(BitReader& in, uint32_t bits);

    // The length-code table of method 2 (huffman_tables.cpp).
    int BuildRunTable(const HufTable* table, HufTable* runTable);
    void SendLengthRuns(BitWriter& out, const HufTable* table);
    bool ReceiveLengthRuns(BitReader& in, HufTable* table, int last);

    Report& report_;

    // Construction scratch, sized for the largest alphabet.
    HufSymbol* heap_[kHufMaxSymbols + 1];  // 1-based, heap_[1] is the top
    int heapSize_ = 0;
    HufSymbol nodes_[kHufMaxSymbols - 1];
    int scaled_[kHufMaxSymbols];  // counts halved until the code fits MaxLen
    int runCounts_[32];           // length-code symbols of one table

    // The per-length table of the last table given to CompCodes.
    int lenNb_[kHufMaxLen + 1];
    int firstCode_[kHufMaxLen + 1];
    int lenOffset_[kHufMaxLen + 1];
    int lenMin_ = 0;
    int lenMax_ = 0;

    // Decoding state of the last table given to CompDecode. A fast-table
    // entry: bits 0-4 the code length, bit 5 set for a bit pattern that is
    // no code, the symbol from bit 6 up. A length of 0 sends the lookup to
    // the canonical walk for codes longer than decodeBits_.
    static constexpr int kLookupMaxBits = 10;  // 1024 entries, built per table
    static constexpr uint32_t kInvalidFlag = 1U << 5;
    static constexpr int kSymbolShift = 6;
    int symbolList_[kHufMaxSymbols];
    uint32_t lookup_[1 << kLookupMaxBits];
    int decodeBits_ = 1;
};

inline int HufContext::GetSymbol(BitReader& in)
{
    const uint32_t bits = in.PeekBits(kHufMaxLen);
    const uint32_t entry = lookup_[bits >> (kHufMaxLen - decodeBits_)];
    const int len = static_cast<int>(entry & 31);
    if (len == 0)
        return DecodeLong(in, bits);
    if (entry & kInvalidFlag)
        return InvalidCode(in, len);
    in.SkipBits(len, "GetBit()");
    return static_cast<int>(entry >> kSymbolShift);
}
