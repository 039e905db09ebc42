// Cutting a symbol sequence into Huffman blocks, pricing them, and merging
// neighbours greedily while a merge costs no bits. Shared by the LZH and BWT
// block coders, which differ only in the size of the first cut and in what a
// symbol is.
//
// Call order: StartHufBlocks; AppendHufBlock for each stretch of the first
// cut, filling the Counts of the node it returns; PriceHufBlocks;
// PrintHufBlocks / MergeHufBlocks as the settings ask; walk the list from
// FirstHufBlock to write the blocks; FreeHufBlocks.
#pragma once

#include <cstdint>

#include "entropy/huffman.h"

// One Huffman block: a stretch of consecutive symbols with its own table.
struct HufBlockNode {
    HufBlockNode* Next;  // null for the last
    HufBlockNode* Prev;  // null for the first
    int32_t Start;       // index of its first symbol
    int32_t End;         // one past its last symbol
    int32_t Size;        // End - Start, 1..65536
    int32_t Cost;        // bits of its table and symbols (CompLens, HufCost)
    int32_t MergedCost;  // the same for it merged with Next (while Next is set)
    int32_t* Counts;     // SymbolNb counts, allocated with the node
};

// The most symbols one block may hold: its size travels in 16 bits, minus 1.
constexpr int kHufBlockMaxSize = 65536;
// Bits of one block header (the 1 bit and the 16-bit size), saved by a merge.
constexpr int kHufBlockHeaderBits = 17;

// Starts an empty list priced with `table`, whose SymbolNb sizes the counts.
// Nodes come from Malloc with `label`.
void StartHufBlocks(HufTable* table, const char* label);

// Appends a node for symbols [start, end) with all counts 0, for the caller
// to fill.
HufBlockNode* AppendHufBlock(int start, int end);

// Sets Cost of every node (in list order), adds them into the total, then
// sets every MergedCost (only when MergeBlocks is set: else it stays 0, but
// the warnings of the pricing are printed all the same). Call once, after
// the last AppendHufBlock.
void PriceHufBlocks();

// Prints "BlockNb = ..., BlockSize = ..., TotalLen = ...\n" on stderr, with
// the mean block size over `symbolNb` symbols and the total in bytes.
void PrintHufBlocks(int symbolNb);

// With MergeBlocks set (as it was for PriceHufBlocks): merges the neighbours
// with the largest gain, cost(A) + cost(B) - cost(A+B) + 17, while it is 0
// or more and the pair holds at most 65536 symbols; ties go to the pair
// nearest the front. Prints one Gain line per merge when Verbose is 3 or more.
void MergeHufBlocks(int symbolNb);

// The block list as written: per block a 1 bit, its size minus 1 in 16
// bits, its table and its symbols; a 0 bit ends the list.
// PutHufBlockHeader writes all but the symbols of `node`, leaving `table`
// ready to code them with PutHufSymbol.
void PutHufBlockHeader(HufTable* table, const HufBlockNode* node);
// Reads the next header into `table`, ready for GetHufSymbol; returns the
// number of symbols of the block (1..65536), or 0 at the end of the list.
int GetHufBlockHeader(HufTable* table);

HufBlockNode* FirstHufBlock();
int HufBlockNb();             // nodes in the list
int64_t HufBlocksTotalLen();  // initial costs minus the gains of the merges, in bits

// Releases every node; harmless on an empty list.
void FreeHufBlocks();
