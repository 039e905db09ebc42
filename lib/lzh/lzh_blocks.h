// SPDX-License-Identifier: MIT
// Huffman blocks of the LZH codes chosen by cost, for the levels above the
// default: where each block starts, priced as the format writes a block
// (its 17-bit header, its table, its codewords).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "entropy/huffman_blocks.h"
#include "foundation/report.h"
#include "lzh/lzh_level.h"
#include "lzh/lzh_slots.h"

// The symbols that a count array uses, as a set of bits: the pricing looks
// at those alone.
struct LzhSymbolSet {
    static constexpr int kWords = (kLzhSymbolNb + 63) / 64;
    uint64_t Words[kWords];

    void Clear()
    {
        for (uint64_t& w : Words)
            w = 0;
    }
    void Add(int s) { Words[s >> 6] |= uint64_t{1} << (s & 63); }
    void Remove(int s) { Words[s >> 6] &= ~(uint64_t{1} << (s & 63)); }
    void Join(const LzhSymbolSet& other)
    {
        for (int k = 0; k < kWords; k++)
            Words[k] |= other.Words[k];
    }
    // Calls f(s) for every symbol of the set, in increasing order.
    template <typename F>
    void ForEach(F&& f) const
    {
        for (int k = 0; k < kWords; k++) {
            for (uint64_t w = Words[k]; w != 0; w &= w - 1)
                f(64 * k + __builtin_ctzll(w));
        }
    }
};

// The bits of one Huffman block's table description (the format's run
// method) and codewords, for the symbol counts of the block: a Huffman
// code built from the counts, and the exact price of sending it. The code
// may break ties otherwise than the coder's own construction, which gives
// codewords of the same total length; its table may then cost a few bits
// more or less. No messages.
class LzhBlockPricer {
public:
    // counts[s] is 0 for every symbol s outside `used`.
    int64_t Price(const int32_t* counts, const LzhSymbolSet& used);
    int64_t Price(const int32_t* counts);

private:
    int Lengths(const int32_t* counts, const uint64_t* words, int wordNb, int64_t* dataBits);
    void SortByCount(const int32_t* counts, int used, uint32_t most);
    int TableBits(int used, const int32_t* counts);

    uint32_t order_[kLzhSymbolNb + 2];  // the symbols used, in increasing order
    uint32_t sorted_[kLzhSymbolNb];     // the same by count
    uint32_t work_[kLzhSymbolNb];       // weights, then code lengths
    uint8_t lens_[kLzhSymbolNb];        // code lengths, of the symbols used only
    int32_t runCounts_[32];
};

class LzhBlockChooser {
public:
    explicit LzhBlockChooser(Report& report) : report_(report) {}
    ~LzhBlockChooser();
    LzhBlockChooser(const LzhBlockChooser&) = delete;
    LzhBlockChooser& operator=(const LzhBlockChooser&) = delete;

    // Cuts the codes (lens[i], dists[i] with the coded distances, i <
    // count) into Huffman blocks of at most 65536 codes that cost few bits:
    // pieces of choice.Piece codes merged while that saves bits, then each
    // boundary moved, by choice.Step codes, to where the two blocks beside
    // it cost least. Appends the blocks to `blocks` with their counts. At
    // verbosity 2 or more it shows the block lines as merging shows them
    // (the first cut, a Gain line per merge at 3 or more, the blocks
    // chosen), priced by the pricer. False when the report has failed
    // (memory, or the memory limit).
    bool Choose(const uint16_t* lens, const uint16_t* dists, int count, const LzhLevel& choice, HufBlockList& blocks);

    // The same, silent, for symbols the caller gives: Symbols(count) is
    // room for them (null when the report has failed), ChooseStarts cuts
    // them, and the blocks are then BlockNb() ranges of codes starting at
    // BlockStart(k); BlockCounts fills the counts of block k and returns
    // its size.
    uint16_t* Symbols(int count);
    bool ChooseStarts(int count, int piece, int step);
    int BlockNb() const { return static_cast<int>(starts_.size()); }
    int BlockStart(int k) const { return starts_[static_cast<size_t>(k)]; }
    int64_t BlockCounts(int k, int count, int32_t* counts) const;
    LzhBlockPricer& Pricer() { return pricer_; }

    // The memory Choose charges for the codes of a block of n bytes (at
    // most n codes).
    static constexpr uint64_t WorkBytes(int n)
    {
        return sizeof(uint16_t) * (static_cast<uint64_t>(n) + 1) +
            sizeof(int32_t) * kLzhSymbolNb * uint64_t{kWindowPieces + 1};
    }

private:
    // Pieces merged together at most, the counts of each held meanwhile.
    static constexpr int kWindowPieces = 1024;

    struct Node {
        int Start;
        int End;
        int64_t Cost;
        int64_t MergedCost;  // with the next live node, while there is one
        int Next;            // the next live node
        int32_t* Counts;
        LzhSymbolSet Used;
    };

    bool ReserveSymbols(int count);
    bool ReserveNodes(int nodes);
    void FreeWork();
    void SetSymbols(const uint16_t* lens, const uint16_t* dists, int count);
    void CountRange(int start, int end, int32_t* counts, LzhSymbolSet* used) const;
    int64_t MergedPrice(const Node& a, const Node& b);
    int MergeWindow(int nodeNb, int count);
    int64_t PriceStarts(int count);
    void Refine(int count, int piece, int step);
    int64_t BoundaryCost(int a, int m, int b);
    void MoveBoundary(int from, int to);

    Report& report_;
    LzhBlockPricer pricer_;
    uint16_t* symbols_ = nullptr;  // per code, its symbol
    size_t symbolCapacity_ = 0;
    Node* nodes_ = nullptr;
    int32_t* nodeCounts_ = nullptr;
    int nodeCapacity_ = 0;
    std::vector<int> starts_;  // of the blocks chosen so far
    bool shown_ = false;       // the verbose lines are shown
    int shownNb_ = 0;          // their figures: blocks, and bits without headers
    int64_t shownBits_ = 0;
    int32_t scratch_[kLzhSymbolNb];
    int32_t left_[kLzhSymbolNb];
    int32_t right_[kLzhSymbolNb];
    LzhSymbolSet scratchUsed_;
    LzhSymbolSet leftUsed_;
    LzhSymbolSet rightUsed_;
};
