// SPDX-License-Identifier: MIT
// Exact prices of Huffman tables over the BWT symbols, for the planner of
// symbol_plan.h. A header of its own only because the planner's two
// layouts, the block list (symbol_list_plan.h) and the selector layout
// (symbol_selector_plan.h), price with it; nothing else uses it.
//
// A price is the bits of a table of the format's length method 1 (what
// TableCost gives) plus the bits of the symbols counted under it.
#pragma once

#include <cstdint>

#include "entropy/huffman.h"

// The 257 symbols of mtf_rle.h, coded in at most 25 bits, their lengths
// sent with method 1 (huffman_tables.h).
constexpr int kPlanSymbolNb = 257;
constexpr int kPlanMaxLen = 25;
constexpr int kPlanLenMethod = 1;
// FullBlockSize, BlockSize and the width of TableNb: the fields before
// TableNb, in both layouts.
constexpr int kPlanLayoutFieldBits = 25 + 16 + 3;
// Never reached by a price: the bits of a symbol that a table cannot code.
constexpr long kPlanNoCode = 1L << 40;

// Prices quietly. The lengths are an optimal code for the counts, built
// here rather than by CompLens: the planner prices many more sets of counts
// than it writes, and any complete code is one the reader takes. A set of
// fewer than two symbols gets the code that CompLens would give it, without
// its warning.
class SymbolPricer {
public:
    // `table` (kPlanSymbolNb symbols, kPlanMaxLen, kPlanLenMethod) is the
    // pricer's to fill, for LoadLens and for the rare code CompLens limits.
    SymbolPricer(HufContext& context, HufTable* table) : context_(context), table_(table) {}

    HufContext& Context() const { return context_; }

    // The lengths of an optimal code for `counts` into lensOut; returns the
    // price of those lengths.
    int Price(const int32_t* counts, uint8_t* lensOut);

    // The price of `lens` for `counts`.
    static int Cost(const int32_t* counts, const uint8_t* lens);

    // The pricer's table, ready to send and code with `lens` (and the
    // counts, null for none).
    HufTable* LoadLens(const int32_t* counts, const uint8_t* lens);

    // Replaces `lens`, whose price is `cost`, by lengths built from raised
    // counts when those cost less in all (their table being cheaper to
    // send); returns the price of what is kept.
    int Reshape(const int32_t* counts, uint8_t* lens, int cost);

private:
    void BuildLens(const int32_t* counts, uint8_t* lensOut);
    int GatherLeaves(const int32_t* counts, uint8_t* lensOut);
    void LimitLens(const int32_t* counts, uint8_t* lensOut);

    HufContext& context_;
    HufTable* table_;
    uint64_t leaves_[kPlanSymbolNb];  // count << 16 | symbol
    uint64_t weight_[2 * kPlanSymbolNb];
    int parent_[2 * kPlanSymbolNb];
    int depth_[2 * kPlanSymbolNb];
};

// ---- Inline, because both plans price in their inner loops: out of line,
// Cost alone added about 0.4% to the instructions of a top-level run. ----

inline int SymbolPricer::Price(const int32_t* counts, uint8_t* lensOut)
{
    BuildLens(counts, lensOut);
    return Cost(counts, lensOut);
}

inline int SymbolPricer::Cost(const int32_t* counts, const uint8_t* lens)
{
    int last = kPlanSymbolNb - 1;
    while (last > 0 && lens[last] == 0)
        last--;
    int p = lens[0];
    int bits = 9 + 5 + counts[0] * p;  // the LastSymbol field, symbol 0's length
    for (int i = 1; i <= last; i++) {
        const int l = lens[i];
        if (l == 0) {
            bits += 1;
        } else {
            bits += counts[i] * l + (l == p ? 2 : (l < p ? p - l : l - p) + 3);
            p = l;
        }
    }
    return bits;
}
