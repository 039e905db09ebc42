// SPDX-License-Identifier: MIT
// Transmission of Huffman code lengths, and the price of a table in bits:
// HufContext::SendTable, ReceiveTable and TableCost (huffman.h).
//
// A table description is the index of the last symbol with a code, in
// Log2(SymbolNb - 1) + 1 bits, then the lengths of the symbols up to it, coded
// by the table's LenMethod:
//   0  each length in Log2(MaxLen) + 1 bits;
//   1  the first length plainly, then each one as a small step from the last
//      non-zero length (1 = zero, 01 = same, 000/001 + unary = down/up);
//   2  runs of equal lengths coded with a 29-symbol length code, whose own
//      lengths go first with method 0.
// Writer: CompLens, then SendTable and CompCodes in either order. Reader:
// ReceiveTable, then CompCodes and CompDecode. With method 2 both build the
// length code in the same context, so they replace its decoding tables.
#pragma once

#include "entropy/huffman.h"
