// Codec engine: the method table, the process-wide settings, the current
// block and the per-block dispatch to a method.
//
// A container sets Block and N, then calls EncodeBlock with OutStream in bit
// mode, or DecodeBlock with InStream in bit mode. Every method reads the
// block and the settings from these globals and allocates its own tables.
#pragma once

#include <cstdint>

// Method ids as stored in files.
enum : int { kStore = 0, kLZH = 1, kBWT = 2, kPPM = 3 };

// The most bytes ReadBlock puts in one block.
constexpr int MaxBlockSize = 2097152;

// Settings, filled by a command line, read by the methods and containers.
extern int Algo;         // method id of the block being coded (default LZH)
extern int Order;        // PPM context order (default 3)
extern int Delta;        // delta distance: 0 none, -1 choose from the data
extern int Verbose;      // 1 banner, 2 per-block figures, 3 merge trace
extern int MergeBlocks;  // merge adjacent Huffman blocks greedily

// The current block: its bytes and their count.
extern uint8_t* Block;
extern int N;

// The id of a method name (exact, case-sensitive), 1 for null, -1 if none.
int AlgoFromName(const char* name);
// The name of a method id, null outside 0..3.
const char* AlgoName(int id);

// Codes the first N bytes of Block with method Algo onto OutStream, which is
// in bit mode before and after. Any other Algo writes nothing.
void EncodeBlock();
// Decodes one block of method Algo from InStream into the first N bytes of
// Block, which has room for them. Untrusted input: damaged data ends in a
// fatal error or in bytes that fail the container's checksum.
void DecodeBlock();

void AllocBlock();  // Block = Malloc(N, "Cruncher block")
void FreeBlock();   // frees Block if set and clears it
void ReadBlock();   // N = up to MaxBlockSize bytes from InStream into Block
void WriteBlock();  // writes the N bytes of Block to OutStream
// Algo, Delta, Order and Verbose back to their defaults; MergeBlocks stays.
void ResetSettings();
