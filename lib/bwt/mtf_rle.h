// SPDX-License-Identifier: MIT
// Move-to-front and run-length stages of the BWT method: between the last
// column and the Huffman coder, bytes become 16-bit symbols of a 257-symbol
// alphabet, and back.
//
// Symbols: 0 and 1 are the digits 1 and 2 of a run of zeros written in
// bijective base 2, least significant first; 2..256 stand for the
// move-to-front values 1..255. Encoding: MoveToFront, then CodeRLE into a
// symbol buffer of n entries. Decoding: (symbols read), DecodeRLE, which
// undoes both stages at once.
#pragma once

#include <cstdint>

#include "foundation/report.h"

// Replaces each of the `length` bytes of `buffer` by its index in a recency
// list that starts as the identity and moves every byte used to the front.
void MoveToFront(uint8_t* buffer, int length);
// The inverse of MoveToFront, in place; any bytes are valid.
void UndoMoveToFront(uint8_t* buffer, int length);

// Codes the n move-to-front indices of `last` as symbols; returns their
// number, never more than n (a run of r zeros takes at most r symbols).
int CodeRLE(const uint8_t* last, int n, uint16_t* symbols);

// Rebuilds the last column last[0..n) from symbols[0..count), runs and
// move-to-front undone, and fills counts[0..256) with the number of each
// byte in it. Untrusted symbols: when they do not make exactly n bytes it
// fails the report with "BlockPos (%d) != N (%d) in DecodeRLE()" before
// writing past last[n-1], and returns false.
bool DecodeRLE(Report& report, const uint16_t* symbols, int count, uint8_t* last, int n, uint32_t* counts);
