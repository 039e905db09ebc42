// SPDX-License-Identifier: MIT
// The LZ77 parses of the LZH method: the block as literals and strings (a
// length and a distance back into the block), and the match finder they
// share.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/report.h"

constexpr int MinMatch = 3;      // shortest string coded as a match
constexpr int MaxMatch = 259;    // longest string, MinMatch + 256
constexpr int WinSize = 65535;   // largest distance of a string

// The length of the common string at a and b, from `len` on, at most `limit`.
// Eight bytes at a time: the lowest differing byte of the two words is the
// first differing byte of the strings.
inline int CommonLength(const uint8_t* a, const uint8_t* b, int len, int limit)
{
    static_assert(std::endian::native == std::endian::little);
    while (len + 8 <= limit) {
        uint64_t wa;
        uint64_t wb;
        memcpy(&wa, a + len, 8);
        memcpy(&wb, b + len, 8);
        if (wa != wb)
            return len + __builtin_ctzll(wa ^ wb) / 8;
        len += 8;
    }
    while (len < limit && a[len] == b[len])
        len++;
    return len;
}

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
    //
    // With `candidates` above 0, a faster parse whose strings may be
    // shorter: each search walks at most that many earlier positions of a
    // plain chain, and, with `insertLimit` above 0, the positions inside a
    // string longer than that stay out of the dictionary.
    int CollectStrings(const uint8_t* block, int n, uint16_t* lens, uint16_t* dists, int candidates = 0,
                       int insertLimit = 0);

    // Codes as CollectStrings gives them, but a string found at a code
    // start gives way to a longer one that starts up to `lookahead` (1 or
    // 2) positions on, when that is worth the literals in between by the
    // recent statistics of the codes (the lazy parse). Those searches ahead
    // walk at most `candidates` candidates (half as many two positions on).
    int CollectLazy(const uint8_t* block, int n, uint16_t* lens, uint16_t* dists, int lookahead, int candidates);

    // For a parse that weighs every string: the tree match finder from the
    // start of block[0..n), whose walks visit at most `depth` nodes; then,
    // for every position p with p + 3 <= n in increasing order, either
    // Matches(p) or Enter(p); EndProgress at the end. The progress line
    // starts here. False when the report has failed (memory).
    bool StartMatches(const uint8_t* block, int n, int depth);
    // Enters p and writes to `pairs` the strings at p, as (length << 16 |
    // distance), lengths increasing: the nearest string of every length
    // up to the longest one (cut at MaxMatch and at the block end), less
    // those a longer string of the same distance slot stands for (any
    // shorter length at that distance costs the same bits). At most
    // kMaxPairs; returns how many.
    int Matches(int p, uint32_t* pairs);
    void Enter(int p);
    static constexpr int kMaxPairs = 32;  // one per distance slot at most
    // The progress line of the parse (the verbose one, and the tally's);
    // ShowProgress only when Watched.
    bool Watched() const { return watched_; }
    void ShowProgress(int p);
    void EndProgress();

    // True when the last CollectStrings turned from hash chains to the tree
    // match finder (data on which every chain stays long); for tests.
    bool UsedTrees() const { return useTrees_; }

private:
    struct ChainHead {
        int32_t Newest;  // newest position with this key, or kNone
        int32_t Count;   // positions with this key inside the window
    };
    struct Search;

    void BeginProgress();
    bool Begin(const uint8_t* block, int n);
    int End(int codeNb);
    bool AllocHash();
    int HashKey(const uint8_t* ip) const;
    void InsertPos(int p, int key);
    bool TryCandidate(Search& s, int c) const;
    int RarerOffset(const Search& s, int k) const;
    int StartOffset(const Search& s) const;
    template <bool kAhead>
    int ChainMatch(int p, int key, int limit, int shorter, int candidates, int* dist);
    template <bool kPairs, bool kCut>
    int TreeMatch(int p, int limit, int* dist, uint32_t* pairs, int* pairNb);
    int Limit(int p) const;
    bool SwitchToTrees(int p);
    int MatchAndInsert(int p, int* dist);
    int SearchAhead(int p, int shorter, int candidates, int* dist);
    void InsertOnly(int p);
    int CollectBounded(uint16_t* lens, uint16_t* dists, int candidates, int insertLimit);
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
    int treeCut_ = 0;  // nodes a walk of Matches or Enter visits at most
    int codesSinceCheck_ = 0;
    int lastPercent_ = 0;
    bool verbose_ = false;  // the progress line is shown
    bool watched_ = false;  // the progress is told (shown, or to a tally)
};
