// Huffman code construction, canonical codes and symbol coding, shared by
// the LZH and BWT block coders.
//
// A HufTable holds, per symbol, its count, its code length and its code.
// Call order, encoder: AllocHufTable once; per coded block CompLens(counts),
// then SendHufTable (huffman_tables.h) and CompCodes in either order, then one
// PutHufSymbol per symbol; FreeHufTable at the end.
// Decoder: AllocHufTable once; per table ReceiveHufTable, CompCodes,
// CompDecode, then GetHufSymbol for each symbol.
//
// Construction scratch and the decoding tables are module globals: one
// construction runs at a time, and exactly one table is decodable at a time,
// the last one given to CompCodes and CompDecode.
#pragma once

#include <cstdint>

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
// to CompLens or ReceiveHufTable). Fatal "AllocHufTable(): Not enough memory"
// when the heap refuses.
void AllocHufTable(HufTable* table, int symbolNb, int maxLen, int lenMethod);

// Releases the symbol records and clears the pointer and SymbolNb; harmless
// on a table already freed.
void FreeHufTable(HufTable* table);

// Copies counts[0..SymbolNb) into Count and computes every Len (0 for a count
// of 0) by a heap-based Huffman construction whose ties go to the shallower
// subtree. Fewer than two counted symbols warn and give two codes of length 1
// (one symbol) or none. Lengths never exceed MaxLen: counts extreme enough to
// go deeper are halved until the code fits.
void CompLens(HufTable* table, const int* counts);

// Gives every symbol with a length its canonical code (the longest codes take
// the numerically smallest values) and fills the per-length table. Reports
// with Error, and goes on, when the lengths are no complete prefix code; a
// length outside 0..MaxLen is reported and then treated as 0 (no code).
void CompCodes(HufTable* table);

// Makes `table` the decodable one; needs the per-length table that
// CompCodes(table) has just made.
void CompDecode(HufTable* table);

// Writes the code of symbol s and decrements its Count. Needs only the Len and
// Code stored in the record, so other tables may be built in between.
void PutHufSymbol(HufTable* table, int s);

// Reads one code from InStream and returns its symbol, using the table given
// last to CompDecode. Untrusted input: a bit pattern that is no code of that
// table is fatal ("GetHufSymbol(): invalid code"); the end of the input inside
// a code is fatal with the GetBit message.
int GetHufSymbol();

// floor(log2 x) for x >= 1, and -1 for x <= 0.
int Log2(int x);

