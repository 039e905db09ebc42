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

// The symbols of a Huffman block as the writer first cuts them.
constexpr int kSymbolsPerFirstCut = 256;

// The most bits the list of `count` symbols takes, whatever they are and
// however the blocks merge (a merge is made only when it costs no bits).
// Per block of the first cut: its 17 header bits; its code lengths, in 9
// bits for the last symbol and at most 1,773 bits for the steps from one
// length to the next (the costliest sequence of lengths of 0 to 11 bits,
// as deep as a Huffman code of 256 counts goes, whose Kraft sum is at most
// 1, found by a search over every such sequence); and its codes, no longer
// on average than a fixed 9-bit code for the 257 symbols. Around them the
// 46 bits of the layout fields and the end bit.
constexpr uint64_t MaxSymbolListBits(uint64_t count)
{
    constexpr uint64_t kBlockBits = 17 + 9 + 1773;
    return 46 + 9 * count + (count + kSymbolsPerFirstCut - 1) / kSymbolsPerFirstCut * kBlockBits + 1;
}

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
