// The greedy LZ77 parse of the LZH method: the block as literals and strings
// (a length and a distance back into the block).
#pragma once

#include <cstdint>

constexpr int MinMatch = 3;      // shortest string coded as a match
constexpr int MaxMatch = 259;    // longest string, MinMatch + 256
constexpr int WinSize = 65535;   // largest distance of a string

// Parses Block[0..N) into codes, each at once the longest earlier string of
// at least MinMatch bytes (cut at MaxMatch and at the block end, the nearest
// among equally long ones) or a literal. Code i is lens[i] = 1 and dists[i]
// = the byte for a literal, or lens[i] = 3..259 and dists[i] = 1..65535 for a
// string; both arrays have room for N codes. Returns the number of codes.
// Nothing of an earlier block is ever matched. With Verbose 2 or more,
// prints the progress line "Collecting strings ... %2d%%" on stderr.
int CollectStrings(uint16_t* lens, uint16_t* dists);

// True when the last CollectStrings turned from hash chains to the tree
// match finder (data on which every chain stays long); for tests.
bool CollectStringsUsedTrees();
