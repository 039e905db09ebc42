// The process-wide settings and the current block, as the two programs use
// them today, over the block coders of block_coder.h. A container sets
// Block and N, then calls EncodeBlock with OutStream in bit mode, or
// DecodeBlock with InStream in bit mode.
#pragma once

#include <cstdint>

#include "engine/block_coder.h"

// Settings, filled by a command line, read by the containers.
extern int Algo;         // method id of the block being coded (default LZH)
extern int Order;        // PPM context order (default 3)
extern int Delta;        // delta distance: 0 none, -1 choose from the data
extern int Verbose;      // 1 banner, 2 per-block figures, 3 merge trace
extern int MergeBlocks;  // merge adjacent Huffman blocks greedily

// The current block: its bytes and their count.
extern uint8_t* Block;
extern int N;

// Codes the first N bytes of Block with method Algo onto OutStream, which is
// in bit mode before and after. Any other Algo writes nothing. A failure of
// the coder is fatal.
void EncodeBlock();
// Decodes one block of method Algo from InStream into the first N bytes of
// Block, which has room for them. Untrusted input: damaged data ends in a
// fatal error or in bytes that fail the container's checksum (zeros where
// the data made none).
void DecodeBlock();

// Gives back the memory the block coders keep from one block to the next.
void ReleaseCoders();

void AllocBlock();  // Block = Malloc(N, "Cruncher block")
void FreeBlock();   // frees Block if set and clears it
void ReadBlock();   // N = up to MaxBlockSize bytes from InStream into Block
void WriteBlock();  // writes the N bytes of Block to OutStream
// Algo, Delta, Order and Verbose back to their defaults; MergeBlocks stays.
void ResetSettings();

// The delta filter with the distance Delta.
void DeltaEncode(uint8_t* buffer, int length);
void DeltaDecode(uint8_t* buffer, int length);
