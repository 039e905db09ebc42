// SPDX-License-Identifier: MIT
// The greedy LZ77 parse of the LZH method: the block as literals and strings
// (a length and a distance back into the block).
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/report.h"

constexpr int MinMatch = 3;      // shortest string coded as a match
constexpr int MaxMatch = 259;    // longest string, MinMatch + 256
constexpr int WinSize = 65535;   // largest distance of a string

// The match finder's tables, kept from one block to the next of a coder
// (every block clears them: nothing of an earlier block is ever matched).
class MatchFinder {
public:
    explicit MatchFinder(Report& report) : report_(report) {}
    ~MatchFinder();
    MatchFinder(const MatchFinder&) = delete;
    MatchFinder& operator=(const MatchFinder&) = delete;

    // Parses block[0..n) into codes, each at once the longest earlier string
    // of at least MinMatch bytes (cut at MaxMatch and at the block end, the
    // nearest among equally long ones) or a literal. Code i is lens[i] = 1
    // and dists[i] = the byte for a literal, or lens[i] = 3..259 and dists[i]
    // = 1..65535 for a string; both arrays have room for n codes. Returns
    // the number of codes, or -1 when the report has failed (memory). At
    // verbosity 2 or more it shows the progress line
    // "Collecting strings ... %2d%%".
    int CollectStrings(const uint8_t* block, int n, uint16_t* lens, uint16_t* dists);

    // True when the last CollectStrings turned from hash chains to the tree
    // match finder (data on which every chain stays long); for tests.
    bool UsedTrees() const { return useTrees_; }

private:
    struct ChainHead {
        int32_t Newest;  // newest position with this key, or kNone
        int32_t Count;   // positions with this key inside the window
    };
    struct Search;

    bool AllocHash();
    int HashKey(const uint8_t* ip) const;
    void InsertPos(int p, int key);
    bool TryCandidate(Search& s, int c) const;
    int RarerOffset(const Search& s, int k) const;
    int ChainMatch(int p, int key, int limit, int* dist);
    int TreeMatch(int p, int limit, int* dist);
    int Limit(int p) const;
    bool SwitchToTrees(int p);
    int MatchAndInsert(int p, int* dist);
    void InsertOnly(int p);
    void ShowProgress(int p);
    template <typename T>
    bool Reserve(T*& table, size_t& capacity, size_t needed);

    Report& report_;
    const uint8_t* bytes_ = nullptr;
    int size_ = 0;
    int keyBits_ = 0;
    int slotMask_ = 0;
    ChainHead* heads_ = nullptr;  // per key, for the chains
    int32_t* older_ = nullptr;    // per slot: the next older position with the same key
    uint16_t* keys_ = nullptr;    // per slot: the key of its position
    int32_t* roots_ = nullptr;    // per key, for the trees: the newest position
    int32_t* tree_ = nullptr;     // per slot: left child (smaller suffix), right child
    size_t headsCap_ = 0;
    size_t olderCap_ = 0;
    size_t keysCap_ = 0;
    size_t rootsCap_ = 0;
    size_t treeCap_ = 0;
    int64_t steps_ = 0;  // chain steps since the last budget check
    bool useTrees_ = false;
    int codesSinceCheck_ = 0;
    int lastPercent_ = 0;
};
