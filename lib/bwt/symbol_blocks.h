// SPDX-License-Identifier: MIT
// The Huffman block coder of the BWT method: a symbol sequence as a list of
// Huffman blocks, each with its own code table over the 257 symbols of
// mtf_rle.h.
//
// Separate from bwt.h so that the tests can code symbol sequences directly;
// the BWT driver is the only other caller.
#pragma once

#include <cstdint>

#include "entropy/huffman.h"
#include "entropy/huffman_blocks.h"
#include "foundation/bit_reader.h"
#include "foundation/bit_writer.h"

// Writes the empty list: the four fixed header fields and the end bit (the
// data of a block of 0 bytes).
void SendEmptyHufBlock(BitWriter& out);

// Writes symbols[0..count), count >= 1, in the block list layout: first cut
// into Huffman blocks of 256 symbols, merged greedily with `mergeBlocks`.
// False when the report has failed (memory).
bool SendHufBlock(BitWriter& out, HufBlockList& blocks, const uint16_t* symbols, int count, bool mergeBlocks);

// Reads symbols into symbols[0..capacity), from either the block list
// layout or the selector layout, and returns their number; -1 when the
// report has failed. Untrusted input: more symbols than `capacity`, more
// than 256 blocks or a selector that names no table fail it ("... in
// ReceiveHufBlock()", the length n named as N); nothing is written outside
// the buffer.
int ReceiveHufBlock(BitReader& in, HufContext& context, uint16_t* symbols, int capacity, int n);
