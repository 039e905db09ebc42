// SPDX-License-Identifier: MIT
// Greedy LZ77 parse with an exact longest-nearest match finder.
//
// Algorithm
//   At every position where a code starts, take the longest earlier string
//   of at least 3 bytes within 65535 bytes back, cut at 259 bytes and at the
//   block end; among equally long ones the nearest. No look-ahead, no lazy
//   evaluation, no cost model. Every position with three bytes left in the
//   block enters the dictionary once, in order, also inside strings.
//
// Optimizations
//   Two exact match finders, both returning what walking a chain of all the
//   window's positions with the same first three bytes would return:
//
//   Hash chains with switching (the default). Positions are chained per key
//   of their first three bytes, newest first; inserting costs one link. Once
//   a match of length `best` is known, a longer one must also agree on the
//   three bytes at any offset j <= best - 2, so the walk may go on in the
//   chain of the bytes at p + j (candidates: its positions minus j), and the
//   finder moves to the offset whose chain is shortest (a count per key says
//   how long each chain is). The few candidates too near to be in that chain
//   yet (c + j >= p) are compared directly. A byte compare at the current
//   best length rejects most candidates at once.
//
//   A binary tree of suffixes per key (the match finder of the LZMA family,
//   without any depth cut), rebuilt at each insertion so that the new
//   position is the root and every node is newer than the nodes below it:
//   searching and inserting are one walk down the tree, which stops at the
//   first node out of the window, and the first node of a given length met
//   is the nearest of that length. It costs a walk at every position, but
//   never degrades. Data on which the chains stay long whatever the offset
//   (few distinct bytes in random order) spends more than kChainBudget
//   steps per code; the parse then builds the tree over the window and goes
//   on with it for the rest of the block.
#include "lzh/lz77_parse.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

// Any key works: it only spreads the positions over more, shorter chains
// (or smaller trees). Small blocks get fewer keys, since clearing the heads
// would cost more than parsing them.
constexpr int kMaxKeyBits = 16;  // 512 KiB of heads: they stay in the cache
constexpr int kMinKeyBits = 10;
// Slots are a power of two above WinSize (or above N), so that a slot is
// free again once its position has left the window.
constexpr int kMaxSlots = 1 << 16;
static_assert(kMaxSlots > WinSize);
constexpr int32_t kNone = -1;

// Offsets tried when switching chains, counted down from best - 2.
constexpr int kSwitchTries = 4;
// Chain steps allowed per code on average over a stretch of codes before
// the parse turns to the tree.
constexpr int kChainBudget = 64;
constexpr int kBudgetStretch = 4096;

// The length of the common string at a and b, from `len` on, at most `limit`.
// Eight bytes at a time: the lowest differing byte of the two words is the
// first differing byte of the strings.
int CommonLength(const uint8_t* a, const uint8_t* b, int len, int limit)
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

}  // namespace

MatchFinder::~MatchFinder()
{
    free(heads_);
    free(older_);
    free(keys_);
    free(roots_);
    free(tree_);
}

// Grows a table kept for later blocks to `needed` entries.
template <typename T>
bool MatchFinder::Reserve(T*& table, size_t& capacity, size_t needed)
{
    if (capacity >= needed)
        return true;
    free(table);
    table = static_cast<T*>(malloc(needed * sizeof(T)));
    capacity = table != nullptr ? needed : 0;
    if (table == nullptr)
        return report_.Fail(Status::kNoMemory, "Malloc(%d): malloc() = NULL", static_cast<int>(needed * sizeof(T)));
    return true;
}

inline int MatchFinder::HashKey(const uint8_t* ip) const
{
    uint16_t pair;
    memcpy(&pair, ip, sizeof pair);
    const uint32_t triple = static_cast<uint32_t>(ip[2]) << 16 | pair;
    return static_cast<int>((triple * 2654435761U) >> (32 - keyBits_));
}

bool MatchFinder::AllocHash()
{
    keyBits_ = kMinKeyBits;
    while (keyBits_ < kMaxKeyBits && (1 << keyBits_) < size_)
        keyBits_++;
    int slots = 1 << kMinKeyBits;
    while (slots < kMaxSlots && slots < size_)
        slots *= 2;
    slotMask_ = slots - 1;
    if (!Reserve(heads_, headsCap_, size_t{1} << keyBits_) || !Reserve(older_, olderCap_, static_cast<size_t>(slots)) ||
        !Reserve(keys_, keysCap_, static_cast<size_t>(slots)))
        return false;
    for (int k = 0; k < 1 << keyBits_; k++)
        heads_[k] = ChainHead{kNone, 0};
    return true;
}

// ---- Hash chains ----

// Makes p (p + 3 <= Size), of the given key, the newest position of its
// chain; the position that leaves the window for the next search leaves the
// count. Its key is still in its slot: a slot is taken again only by a
// position more than WinSize later.
inline void MatchFinder::InsertPos(int p, int key)
{
    static_assert(kMaxKeyBits <= 16, "keys are kept in 16 bits");
    ChainHead& head = heads_[key];
    older_[p & slotMask_] = head.Newest;
    keys_[p & slotMask_] = static_cast<uint16_t>(key);
    head.Newest = p;
    head.Count++;
    if (p >= WinSize)
        heads_[keys_[(p - WinSize) & slotMask_]].Count--;
}

// The state of one search.
struct MatchFinder::Search {
    const uint8_t* cur;  // bytes_ + p
    int p;
    int limit;   // longest length allowed here
    int minPos;  // oldest position in the window
    int best;    // longest length found, MinMatch - 1 for none
    int dist;
};

// Compares candidate c; true when the search is over (the limit reached).
inline bool MatchFinder::TryCandidate(Search& s, int c) const
{
    if (bytes_[c + s.best] != s.cur[s.best])
        return false;
    const int len = CommonLength(bytes_ + c, s.cur, 0, s.limit);
    if (len <= s.best)
        return false;
    s.best = len;
    s.dist = s.p - c;
    return len == s.limit;
}

// The offset in (k, best - 2] whose chain is shortest, if shorter than the
// chain at k; else k.
inline int MatchFinder::RarerOffset(const Search& s, int k) const
{
    int bestOffset = k;
    int fewest = heads_[HashKey(s.cur + k)].Count;
    for (int j = s.best - 2, tries = 0; j > k && tries < kSwitchTries; j--, tries++) {
        const int count = heads_[HashKey(s.cur + j)].Count;
        if (count < fewest) {
            fewest = count;
            bestOffset = j;
        }
    }
    return bestOffset;
}

// The longest match for p, of the given key, in the chains (p + 3 <= Size).
//
//   candidates c = node - k, for the nodes of the chain of key(cur + k),
//   newest first; only those below `from` are still to be compared.
inline int MatchFinder::ChainMatch(int p, int key, int limit, int* dist)
{
    Search s{bytes_ + p, p, limit, p > WinSize ? p - WinSize : 0, MinMatch - 1, 0};
    int k = 0;
    int from = p;
    int32_t node = heads_[key].Newest;
    int64_t steps = 0;
    while (node != kNone) {
        steps++;
        const int c = node - k;
        if (c < s.minPos)
            break;
        const int before = s.best;
        if (c < from && TryCandidate(s, c))
            break;
        if (s.best > before) {
            const int j = RarerOffset(s, k);
            if (j != k) {
                // Candidates in [p - j, c) are not in the chain at j yet.
                const int low = p - j > s.minPos ? p - j : s.minPos;
                bool done = false;
                for (int c2 = c - 1; c2 >= low && !done; c2--) {
                    steps++;
                    done = TryCandidate(s, c2);
                }
                if (done)
                    break;
                from = low < c ? low : c;
                k = j;
                node = heads_[HashKey(s.cur + k)].Newest;
                continue;
            }
        }
        node = older_[node & slotMask_];
    }
    steps_ += steps;
    *dist = s.dist;
    return s.best;
}

// ---- Binary trees ----

// Inserts position p (p + 3 <= Size) as the root of its key's tree and
// returns the length of the longest match met on the way (MinMatch - 1 for
// none), its distance in *dist.
//
//             new root p
//            /          \_
//   smaller suffixes   larger suffixes
// The walk goes down the old tree; each node met hangs on the side it
// belongs to, at the open end (ptrLeft / ptrRight) of that side.
inline int MatchFinder::TreeMatch(int p, int limit, int* dist)
{
    const uint8_t* const cur = bytes_ + p;
    int32_t* const root = &roots_[HashKey(cur)];
    int32_t node = *root;
    *root = p;
    int32_t* ptrLeft = &tree_[2 * (p & slotMask_)];
    int32_t* ptrRight = ptrLeft + 1;
    int lenLeft = 0;   // common length with every suffix on the left side
    int lenRight = 0;  // and on the right side: a lower bound for the next node
    int best = MinMatch - 1;
    for (;;) {
        if (node == kNone || p - node > WinSize) {
            *ptrLeft = kNone;
            *ptrRight = kNone;
            return best;
        }
        int32_t* const pair = &tree_[2 * (node & slotMask_)];
        const uint8_t* const pb = bytes_ + node;
        const int len = CommonLength(pb, cur, lenLeft < lenRight ? lenLeft : lenRight, limit);
        if (len > best) {
            best = len;
            *dist = p - node;
        }
        if (len == limit) {
            // Alike over the whole limit: the new position is nearer and no
            // later search can tell them apart, so the old one leaves.
            *ptrLeft = pair[0];
            *ptrRight = pair[1];
            return best;
        }
        if (pb[len] < cur[len]) {
            *ptrLeft = node;
            ptrLeft = pair + 1;
            node = *ptrLeft;
            lenLeft = len;
        } else {
            *ptrRight = node;
            ptrRight = pair;
            node = *ptrRight;
            lenRight = len;
        }
    }
}

inline int MatchFinder::Limit(int p) const
{
    return size_ - p < MaxMatch ? size_ - p : MaxMatch;
}

// Builds the trees over the window of position p, for the rest of the block.
bool MatchFinder::SwitchToTrees(int p)
{
    if (!Reserve(roots_, rootsCap_, size_t{1} << keyBits_) ||
        !Reserve(tree_, treeCap_, 2 * static_cast<size_t>(slotMask_ + 1)))
        return false;
    memset(roots_, 0xFF, sizeof(int32_t) << keyBits_);
    int unused;
    for (int q = p > WinSize ? p - WinSize : 0; q < p; q++)
        TreeMatch(q, Limit(q), &unused);
    return true;
}

// Finds the longest match for p and enters p into the dictionary.
inline int MatchFinder::MatchAndInsert(int p, int* dist)
{
    if (useTrees_)
        return TreeMatch(p, Limit(p), dist);
    const int key = HashKey(bytes_ + p);
    const int len = ChainMatch(p, key, Limit(p), dist);
    InsertPos(p, key);
    if (++codesSinceCheck_ == kBudgetStretch) {
        codesSinceCheck_ = 0;
        steps_ = 0;
    } else if (steps_ > static_cast<int64_t>(kChainBudget) * kBudgetStretch && SwitchToTrees(p + 1)) {
        useTrees_ = true;  // (without the memory for them the report has failed)
    }
    return len;
}

inline void MatchFinder::InsertOnly(int p)
{
    int unused;
    if (useTrees_)
        TreeMatch(p, Limit(p), &unused);
    else
        InsertPos(p, HashKey(bytes_ + p));
}

// The progress line at Verbose 2 or more, rewritten when the percent
// changes; and the report's tally, when there is one.
void MatchFinder::ShowProgress(int p)
{
    report_.Progress(p);
    if (report_.Verbose() < 2)
        return;
    const int percent = static_cast<int>(100 * static_cast<int64_t>(p) / size_);
    if (percent != lastPercent_) {
        report_.Print("\b\b\b%2d%%", percent);
        lastPercent_ = percent;
    }
}

int MatchFinder::CollectStrings(const uint8_t* block, int n, uint16_t* lens, uint16_t* dists)
{
    const bool verbose = report_.Verbose() >= 2;
    const bool watched = verbose || report_.Watched();
    if (verbose) {
        report_.Print("Collecting strings ... %2d%%", 0);
        lastPercent_ = 0;
    }
    bytes_ = block;
    size_ = n;
    useTrees_ = false;
    codesSinceCheck_ = 0;
    steps_ = 0;
    if (!AllocHash())
        return -1;
    int codeNb = 0;
    int p = 0;
    if (n > 0) {
        lens[0] = 1;
        dists[0] = bytes_[0];
        codeNb = 1;
        if (n >= MinMatch)
            InsertOnly(0);
        p = 1;
    }
    while (p <= n - MinMatch) {
        if (watched)
            ShowProgress(p);
        int dist = 0;
        const int len = MatchAndInsert(p, &dist);
        if (len >= MinMatch) {
            lens[codeNb] = static_cast<uint16_t>(len);
            dists[codeNb] = static_cast<uint16_t>(dist);
            const int end = p + len;
            for (p++; p < end && p <= n - MinMatch; p++)
                InsertOnly(p);
            p = end;
        } else {
            lens[codeNb] = 1;
            dists[codeNb] = bytes_[p];
            p++;
        }
        codeNb++;
    }
    for (; p < n; p++) {
        lens[codeNb] = 1;
        dists[codeNb] = bytes_[p];
        codeNb++;
    }
    if (verbose)
        report_.Print("\b\b\bDone.\n");
    return report_.Failed() ? -1 : codeNb;
}
