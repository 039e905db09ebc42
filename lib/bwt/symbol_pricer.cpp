// SPDX-License-Identifier: MIT
// Exact prices of Huffman tables over the BWT symbols.
//
// Algorithm
//   The code is built with two queues over the leaves sorted by count: the
//   inner nodes are made in order of weight, so the two lightest nodes are
//   always at the queues' fronts. A code deeper than the format allows is
//   left to CompLens, which limits it.
//   Reshaping: the lengths built from slightly raised counts may cost fewer
//   bits in all, the table's description being cheaper; the cheapest of a
//   few such sets is kept.

#include "bwt/symbol_pricer.h"

#include <algorithm>
#include <cstring>

HufTable* SymbolPricer::LoadLens(const int32_t* counts, const uint8_t* lens)
{
    for (int i = 0; i < kPlanSymbolNb; i++)
        table_->Symbols[i] = HufSymbol{counts != nullptr ? counts[i] : 0, lens[i], 0, nullptr};
    return table_;
}

int SymbolPricer::Reshape(const int32_t* counts, uint8_t* lens, int cost)
{
    int distinct = 0;
    for (int i = 0; i < kPlanSymbolNb; i++)
        distinct += counts[i] != 0;
    if (distinct < 2)
        return cost;
    static constexpr int kRaises[] = {1, 2, 3, 4, 6, 8, 12, 16};
    int32_t raised[kPlanSymbolNb];
    uint8_t tried[kPlanSymbolNb];
    for (const int raise : kRaises) {
        for (int floor = 0; floor < 2; floor++) {
            for (int i = 0; i < kPlanSymbolNb; i++) {
                const int c = counts[i];
                raised[i] = c == 0 ? 0 : (floor != 0 ? std::max(c, raise) : c + raise);
            }
            BuildLens(raised, tried);
            const int price = Cost(counts, tried);
            if (price < cost) {
                cost = price;
                memcpy(lens, tried, sizeof tried);
            }
        }
    }
    return cost;
}

void SymbolPricer::BuildLens(const int32_t* counts, uint8_t* lensOut)
{
    const int leafNb = GatherLeaves(counts, lensOut);
    if (leafNb < 2) {
        if (leafNb == 1) {
            lensOut[leaves_[0] & 0xFFFF] = 1;
            lensOut[counts[0] != 0 ? 1 : 0] = 1;
        }
        return;
    }
    std::sort(leaves_, leaves_ + leafNb);
    // Nodes 0..leafNb-1 are the leaves in sorted order, leafNb.. the inner
    // ones. The tree is built here: in a function of its own, which the
    // compiler does not inline, it cost about 0.5% more instructions.
    int leaf = 0;
    int inner = leafNb;
    int made = leafNb;
    const auto take = [&]() {
        if (leaf < leafNb && (inner == made || (leaves_[leaf] >> 16) <= weight_[inner]))
            return weight_[leaf] = leaves_[leaf] >> 16, leaf++;
        return inner++;
    };
    for (int k = 0; k < leafNb - 1; k++) {
        const int x = take();
        const int y = take();
        weight_[made] = weight_[x] + weight_[y];
        parent_[x] = parent_[y] = made;
        made++;
    }
    depth_[made - 1] = 0;
    for (int k = made - 2; k >= 0; k--)
        depth_[k] = depth_[parent_[k]] + 1;
    int longest = 0;
    for (int k = 0; k < leafNb; k++)
        longest = std::max(longest, depth_[k]);
    if (longest > kPlanMaxLen) {
        LimitLens(counts, lensOut);
        return;
    }
    for (int k = 0; k < leafNb; k++)
        lensOut[leaves_[k] & 0xFFFF] = static_cast<uint8_t>(depth_[k]);
}

// The symbols counted into leaves_, unsorted, and every length cleared;
// returns their number.
int SymbolPricer::GatherLeaves(const int32_t* counts, uint8_t* lensOut)
{
    int leafNb = 0;
    for (int i = 0; i < kPlanSymbolNb; i++) {
        lensOut[i] = 0;
        if (counts[i] != 0)
            leaves_[leafNb++] = uint64_t{static_cast<uint32_t>(counts[i])} << 16 | static_cast<uint32_t>(i);
    }
    return leafNb;
}

// Counts spread like a Fibonacci sequence make a code deeper than the
// format allows: CompLens limits it.
void SymbolPricer::LimitLens(const int32_t* counts, uint8_t* lensOut)
{
    context_.CompLens(table_, counts);
    for (int i = 0; i < kPlanSymbolNb; i++)
        lensOut[i] = static_cast<uint8_t>(table_->Symbols[i].Len);
}
