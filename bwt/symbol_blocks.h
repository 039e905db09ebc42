// The Huffman block coder of the BWT method: HufBlock as a list of blocks,
// each with its own code table over the 257 symbols of mtf_rle.h.
//
// Separate from bwt.h so that the tests can code symbol sequences directly;
// the BWT driver is the only other caller.
#pragma once

// Writes the empty list: the four fixed header fields and the end bit (the
// data of a block of 0 bytes).
void SendEmptyHufBlock();

// Writes HufBlock[0..HufBlockSize) in the block list layout: first cut into
// blocks of 256 symbols, merged greedily when MergeBlocks is set. Fatal
// "HufBlockSize (%d) <= 0 in SendHufBlock()" for an empty sequence.
void SendHufBlock();

// Reads symbols into HufBlock (allocated for N) and sets HufBlockSize, from
// either the block list layout or the selector layout. Untrusted input:
// more symbols than HufBlock holds, more than 256 blocks or a selector that
// names no table end the run with a fatal error; nothing is written outside
// HufBlock.
void ReceiveHufBlock();
