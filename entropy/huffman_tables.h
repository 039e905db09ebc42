// Transmission of Huffman code lengths, and the price of a table in bits.
//
// A table description is the index of the last symbol with a code, in
// Log2(SymbolNb - 1) + 1 bits, then the lengths of the symbols up to it, coded
// by the table's LenMethod:
//   0  each length in Log2(MaxLen) + 1 bits;
//   1  the first length plainly, then each one as a small step from the last
//      non-zero length (1 = zero, 01 = same, 000/001 + unary = down/up);
//   2  runs of equal lengths coded with a 29-symbol length code, whose own
//      lengths go first with method 0.
// Writer: CompLens, then SendHufTable and CompCodes in either order. Reader:
// ReceiveHufTable, then CompCodes and CompDecode. With method 2 both build the
// length code with the machinery of huffman.h, so they replace its global
// decoding tables.
#pragma once

#include "entropy/huffman.h"

// Writes the description of the table's lengths (after CompLens).
void SendHufTable(HufTable* table);

// Reads a description written for a table of the same SymbolNb, MaxLen and
// LenMethod: sets every Len and clears Count, Code and Parent. Untrusted
// input: runs and lengths past the table's end are dropped, and lengths that
// make no complete code are left for CompCodes to report.
void ReceiveHufTable(HufTable* table);

// Exactly the bits that SendHufTable writes plus Count x Len over all
// symbols. Writes nothing and keeps the decoding tables; reuses the
// construction scratch of CompLens.
int HufCost(HufTable* table);
