// SPDX-License-Identifier: MIT
// What each level of effort means for the LZH encoder: how the block is
// parsed into literals and strings, and how the codes are cut into Huffman
// blocks. Only the encoder reads it; every choice here writes data that the
// one decoder reads.
//
//   level  parse                                 Huffman blocks
//   1      greedy, 8 candidates per search       1024 codes (merged with -g)
//   2      greedy, 32 candidates per search      1024 codes (merged with -g)
//   3      greedy, every candidate (the format's 1024 codes (merged with -g)
//          own encoder)
//   4      lazy, one position ahead              chosen by cost
//   5      lazy, two positions ahead             chosen by cost
//   6-9    the cheapest parse by the code        chosen by cost, finer
//          lengths of its Huffman blocks,
//          1, 2, 4 and 8 passes
#pragma once

#include <array>
#include <cstddef>

#include "foundation/level.h"

enum class LzhParseKind {
    kGreedy,   // the longest match at every code start
    kLazy,     // a match may wait for a better one a position or two on
    kOptimal,  // the cheapest parse, by dynamic programming over the block
};

struct LzhLevel {
    LzhParseKind Parse;
    // Greedy: candidates compared per search, 0 for every one in the window
    // (the exact search); with a bound, the positions inside a string
    // longer than InsertLimit are left out of the dictionary (0: none).
    // Lazy: candidates of each search ahead (half as many two ahead).
    int Candidates;
    int InsertLimit;
    // Lazy: positions looked ahead, 1 or 2.
    int Lookahead;
    // Optimal: parse passes after the first, greedy one, each priced with
    // the statistics of the best parse so far; the walk of the match
    // finder's tree is cut after TreeDepth nodes; a string of NiceLength
    // bytes is taken without weighing the positions it covers.
    int Passes;
    int TreeDepth;
    int NiceLength;
    // Optimal: the Huffman blocks that price a parse are cut as below,
    // with these pieces and steps.
    int PricingPiece;
    int PricingStep;
    // Huffman blocks chosen by cost, whether or not merging was asked for;
    // else the 1024-code blocks, merged greedily with -g. Pieces of the
    // first cut, and the step by which boundaries are moved (0: not moved);
    // the step divides the piece.
    bool CostBlocks;
    int Piece;
    int Step;
};

constexpr std::array<LzhLevel, kMaxLevel - kMinLevel + 1> kLzhLevels = {{
    {LzhParseKind::kGreedy, 8, 32, 0, 0, 0, 0, 0, 0, false, 0, 0},
    {LzhParseKind::kGreedy, 32, 0, 0, 0, 0, 0, 0, 0, false, 0, 0},
    {LzhParseKind::kGreedy, 0, 0, 0, 0, 0, 0, 0, 0, false, 0, 0},
    {LzhParseKind::kLazy, 8, 0, 1, 0, 0, 0, 0, 0, true, 1024, 0},
    {LzhParseKind::kLazy, 8, 0, 2, 0, 0, 0, 0, 0, true, 512, 64},
    {LzhParseKind::kOptimal, 0, 0, 0, 1, 32, 259, 1024, 256, true, 512, 64},
    {LzhParseKind::kOptimal, 0, 0, 0, 2, 64, 259, 1024, 256, true, 256, 32},
    {LzhParseKind::kOptimal, 0, 0, 0, 4, 64, 259, 512, 64, true, 256, 16},
    {LzhParseKind::kOptimal, 0, 0, 0, 8, 128, 259, 512, 64, true, 128, 16},
}};

// The choices of a level; levels out of range are taken as the nearest.
constexpr const LzhLevel& LzhLevelOf(int level)
{
    const int clamped = level < kMinLevel ? kMinLevel : level > kMaxLevel ? kMaxLevel : level;
    return kLzhLevels[static_cast<size_t>(clamped - kMinLevel)];
}

static_assert(LzhLevelOf(kDefaultLevel).Parse == LzhParseKind::kGreedy && LzhLevelOf(kDefaultLevel).Candidates == 0 &&
                  !LzhLevelOf(kDefaultLevel).CostBlocks,
              "the default level is the encoder the format has always had");
