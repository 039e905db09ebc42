// SPDX-License-Identifier: MIT
// Cutting a symbol sequence into Huffman blocks, pricing them, and merging
// neighbours greedily while a merge costs no bits. Shared by the LZH and BWT
// block coders, which differ only in the size of the first cut and in what a
// symbol is.
//
// Call order, on one HufBlockList: Start; Append for each stretch
// of the first cut, filling the Counts of the node it returns;
// Price; Print / Merge as the settings ask; walk
// the list from First to write the blocks; Free (also done
// by the next Start and by the destructor).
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
    int32_t Cost;        // bits of its table and symbols (CompLens, TableCost)
    int32_t MergedCost;  // the same for it merged with Next (while Next is set)
    int32_t* Counts;     // SymbolNb counts, allocated with the node
};

// The most symbols one block may hold: its size travels in 16 bits, minus 1.
constexpr int kHufBlockMaxSize = 65536;
// Bits of one block header (the 1 bit and the 16-bit size), saved by a merge.
constexpr int kHufBlockHeaderBits = 17;

class HufBlockList {
public:
    // Prices with the construction machinery of `context`.
    explicit HufBlockList(HufContext& context) : context_(context) {}
    ~HufBlockList() { Free(); }
    HufBlockList(const HufBlockList&) = delete;
    HufBlockList& operator=(const HufBlockList&) = delete;

    // Starts an empty list priced with `table`, whose SymbolNb sizes the
    // counts. With `mergeBlocks` the pair prices are computed for merging.
    void Start(HufTable* table, bool mergeBlocks);

    // Appends a node for symbols [start, end) with all counts 0, for the
    // caller to fill; null, with the report failed, when memory runs out.
    HufBlockNode* Append(int start, int end);

    // Sets Cost of every node (in list order), adds them into the total, then
    // sets every MergedCost (only when merging: else it stays 0, but the
    // warnings of the pricing are given all the same). Call once, after the
    // last Append.
    void Price();

    // The verbose line "BlockNb = ..., BlockSize = ..., TotalLen = ...\n",
    // with the mean block size over `symbolNb` symbols and the total in bytes.
    void Print(int symbolNb);

    // When merging: merges the neighbours with the largest gain,
    // cost(A) + cost(B) - cost(A+B) + 17, while it is 0 or more and the pair
    // holds at most 65536 symbols; ties go to the pair nearest the front.
    // Prints one Gain line per merge at verbosity 3 or more.
    void Merge(int symbolNb);

    // The block list as written: per block a 1 bit, its size minus 1 in 16
    // bits, its table and its symbols; a 0 bit ends the list.
    // PutHeader writes all but the symbols of `node`, leaving `table`
    // ready to code them with PutHufSymbol.
    void PutHeader(BitWriter& out, HufTable* table, const HufBlockNode* node);

    HufContext& Context() const { return context_; }
    HufBlockNode* First() const { return firstNode_; }
    int BlockNb() const { return blockNb_; }
    int64_t TotalLen() const { return totalLen_; }

    // Releases every node; harmless on an empty list.
    void Free();

private:
    // A pair (Node, Node->Next) as it was priced when pushed.
    struct PairEntry {
        int32_t Gain;
        int32_t Start;  // Node->Start: among equal gains the smaller comes first
        HufBlockNode* Node;
    };

    int PriceCounts(const int* counts);
    bool PricingWarns(int used) const;
    void PriceMerge(HufBlockNode* a);
    void PushPair(HufBlockNode* a);
    HufBlockNode* BestPair(int* gainOut);
    bool StartPairHeap();
    void FreeMergeState();
    void MergeWithNext(HufBlockNode* a);

    HufContext& context_;
    HufTable* table_ = nullptr;
    bool mergeBlocks_ = false;
    HufBlockNode* firstNode_ = nullptr;
    HufBlockNode* lastNode_ = nullptr;
    int blockNb_ = 0;
    int64_t totalLen_ = 0;  // wide: a whole archive member may be one block
    int scratch_[kHufMaxSymbols];
    PairEntry* heap_ = nullptr;  // max-heap of the pairs that may merge
    int heapLen_ = 0;
    int heapCap_ = 0;
    HufBlockNode* deadNodes_ = nullptr;  // merged away, chained through Next
};

// The verbose line "BlockNb = ..., BlockSize = ..., TotalLen = ...\n" of
// `blockNb` blocks holding `symbolNb` symbols in `totalLen` bits.
void PrintHufBlockLine(Report& report, int blockNb, int symbolNb, int64_t totalLen);
// The line of one merge, the same with ", Gain = ..." (in bytes) added.
void PrintHufMergeLine(Report& report, int blockNb, int symbolNb, int64_t totalLen, int64_t gain);

// Reads the next block header of a list into `table`, ready for
// GetSymbol; returns the number of symbols of the block (1..65536), or 0
// at the end of the list or after the report has failed.
int GetHufBlockHeader(HufContext& context, BitReader& in, HufTable* table);
