// SPDX-License-Identifier: MIT
// The Huffman blocks of the BWT method's higher levels: where blocks of
// codes start and which table each uses, chosen by what they cost in bits.
//
// The reader takes two layouts (symbol_blocks.h): the block list, each
// block with its own table, and the selector layout, a set of tables and
// one table number per group of a fixed number of symbols. The levels
// above kDefaultLevel plan both as far as their effort goes and write the
// cheaper; the default level and those below it write the list as it has
// always been written (SendHufBlock).
#pragma once

#include <cstdint>

#include "entropy/huffman.h"
#include "foundation/bit_writer.h"

// What a level asks of the planner.
struct HufPlanEffort {
    int FirstCut;      // symbols per piece of the list's first cut
    int MoreCuts;      // first cuts tried besides, each twice as coarse (the cheapest list is kept)
    int RefineRounds;  // passes that move the boundaries between blocks
    int MergePasses;   // greedy merges over the whole list, each followed by refining
    bool Reshape;      // tries lengths cheaper to send than the plain code's
    int GroupCounts;   // how many of kSelectorGroupCounts the selector layout tries (0: none)
    int LloydRounds;   // reassignments of the groups to the tables
    int ClusterLimit;  // clusters of groups joined in full (neighbours first above it)
};

// The selector layout's groups: at most 256 (the reader's selector list),
// the symbols cut into this many groups of equal size, the last shorter;
// the planner tries the first GroupCounts of them. The first bits of a
// stream's blocks (BwtFacts::MayStart) follow from this list.
constexpr int kSelectorGroupCounts[] = {256, 128, 64};
constexpr int kSelectorGroupCountNb = 3;

// The group size for `count` symbols cut into about `groups` groups.
constexpr int SelectorGroupSize(int count, int groups)
{
    return (count + groups - 1) / groups;
}

// The effort of `level`, above kDefaultLevel.
HufPlanEffort PlanEffortOf(int level);

// Writes symbols[0..count), count >= 1, in whichever layout the planner
// finds cheaper at `level`. False when the report has failed (memory).
bool SendPlannedHufBlock(BitWriter& out, HufContext& context, const uint16_t* symbols, int count, int level);
