// SPDX-License-Identifier: MIT
// LZ77 parses with an exact longest-nearest match finder.
//
// Algorithm
//   Greedy (the format's own parse): at every position where a code starts,
//   take the longest earlier string of at least 3 bytes within 65535 bytes
//   back, cut at 259 bytes and at the block end; among equally long ones the
//   nearest. No look-ahead, no lazy evaluation, no cost model. Every
//   position with three bytes left in the block enters the dictionary once,
//   in order, also inside strings.
//
//   Fast greedy (the levels below the default): the same, but each search
//   walks a few candidates of a plain chain, and the positions inside a
//   long string may stay out of the dictionary.
//
//   Lazy: the string found at a code start is held while a search one (and
//   two) positions on finds a longer one that costs less, literals before
//   it included, than the held one and the bytes the new one covers beyond
//   it. The prices come from the recent literals and strings of the parse
//   (counts halved now and then), so that a literal that is rare where the
//   parse is costs what it is worth there. The searches ahead look only for
//   strings longer than the one held, which the chain switching below makes
//   cheap, and walk a bounded number of candidates.
//
//   Every string (for the parse that weighs them all, lz77_optimal): the
//   tree below, whose walk meets the nearest string of every length; its
//   walk is cut after a number of nodes there, as in the LZMA family (the
//   nodes below the cut leave the tree).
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
//   A binary tree of suffixes per key (the match finder of the LZMA family),
//   rebuilt at each insertion so that the new position is the root and
//   every node is newer than the nodes below it: searching and inserting
//   are one walk down the tree, which stops at the first node out of the
//   window, and the first node of a given length met is the nearest of
//   that length. It costs a walk at every position, but never degrades.
//   Data on which the chains stay long whatever the offset (few distinct
//   bytes in random order) spends more than kChainBudget steps per code;
//   the parse then builds the tree over the window and goes on with it for
//   the rest of the block. The suffixes that agree with the new position
//   over L bytes or more are a range of the tree's order that holds the new
//   position; the newest of them is that range's top node, which the walk
//   passes: so the walk meets the nearest string of every length.
#include "lzh/lz77_parse.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "lzh/lzh_slots.h"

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

// The offset j in [0, best - 2] whose chain, with the j positions too near
// to be in it yet, holds the fewest candidates.
inline int MatchFinder::StartOffset(const Search& s) const
{
    int bestOffset = 0;
    int fewest = heads_[HashKey(s.cur)].Count;
    for (int j = s.best - 2, tries = 0; j > 0 && tries < kSwitchTries; j--, tries++) {
        const int count = heads_[HashKey(s.cur + j)].Count + j;
        if (count < fewest) {
            fewest = count;
            bestOffset = j;
        }
    }
    return bestOffset;
}

// The longest match for p, of the given key, in the chains (p + 3 <= Size).
// With kAhead, a search ahead of the lazy parse: only a match longer than
// `shorter` counts (else the result is `shorter`), and at most
// `candidates` candidates are compared.
//
//   candidates c = node - k, for the nodes of the chain of key(cur + k),
//   newest first; only those below `from` are still to be compared.
template <bool kAhead>
inline int MatchFinder::ChainMatch(int p, int key, int limit, int shorter, int candidates, int* dist)
{
    Search s{bytes_ + p, p, limit, p > WinSize ? p - WinSize : 0, kAhead ? shorter : MinMatch - 1, 0};
    int k = 0;
    int from = p;
    int32_t node = heads_[key].Newest;
    int64_t steps = 0;
    if (kAhead && shorter >= limit) {
        node = kNone;
    } else if (kAhead && shorter > MinMatch - 1) {
        // A longer match agrees at every offset up to shorter - 2 already:
        // the walk may start in the rarest of those chains.
        const int j = StartOffset(s);
        if (j != 0) {
            const int low = p - j > s.minPos ? p - j : s.minPos;
            bool done = false;
            for (int c2 = p - 1; c2 >= low && !done; c2--) {
                steps++;
                done = TryCandidate(s, c2) || steps >= candidates;
            }
            from = low;
            k = j;
            node = done ? kNone : heads_[HashKey(s.cur + k)].Newest;
        }
    }
    while (node != kNone) {
        if (kAhead && steps >= candidates)
            break;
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
    // Only the searches of every code count towards turning to the trees:
    // those ahead are bounded.
    if (!kAhead)
        steps_ += steps;
    *dist = s.dist;
    return s.best;
}

// ---- Binary trees ----

// Inserts position p (p + 3 <= Size) as the root of its key's tree and
// returns the length of the longest match met on the way (MinMatch - 1 for
// none), its distance in *dist. With kPairs, every longer match met goes
// to pairs[*pairNb] (see Matches).
//
//             new root p
//            /          \_
//   smaller suffixes   larger suffixes
// The walk goes down the old tree; each node met hangs on the side it
// belongs to, at the open end (ptrLeft / ptrRight) of that side.
template <bool kPairs, bool kCut>
inline int MatchFinder::TreeMatch(int p, int limit, int* dist, uint32_t* pairs, int* pairNb)
{
    int depth = kCut ? treeCut_ : 0;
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
        if (node == kNone || p - node > WinSize || (kCut && depth-- == 0)) {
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
            if (kPairs) {
                // Nodes further down are older: a shorter match of the same
                // distance slot gives way.
                const uint32_t found = static_cast<uint32_t>(len) << 16 | static_cast<uint32_t>(p - node);
                const int nb = *pairNb;
                if (nb > 0 && GetSlot(static_cast<int>(pairs[nb - 1] & 0xFFFF)) == GetSlot(p - node))
                    pairs[nb - 1] = found;
                else
                    pairs[(*pairNb)++] = found;
            }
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
        TreeMatch<false, false>(q, Limit(q), &unused, nullptr, nullptr);
    return true;
}

// Finds the longest match for p and enters p into the dictionary.
inline int MatchFinder::MatchAndInsert(int p, int* dist)
{
    if (useTrees_)
        return TreeMatch<false, false>(p, Limit(p), dist, nullptr, nullptr);
    const int key = HashKey(bytes_ + p);
    const int len = ChainMatch<false>(p, key, Limit(p), MinMatch - 1, 0, dist);
    InsertPos(p, key);
    if (++codesSinceCheck_ == kBudgetStretch) {
        codesSinceCheck_ = 0;
        steps_ = 0;
    } else if (steps_ > static_cast<int64_t>(kChainBudget) * kBudgetStretch && SwitchToTrees(p + 1)) {
        useTrees_ = true;  // (without the memory for them the report has failed)
    }
    return len;
}

// The search ahead of the lazy parse (see ChainMatch), which enters p too.
inline int MatchFinder::SearchAhead(int p, int shorter, int candidates, int* dist)
{
    if (useTrees_) {
        const int len = TreeMatch<false, false>(p, Limit(p), dist, nullptr, nullptr);
        return len > shorter ? len : shorter;
    }
    const int key = HashKey(bytes_ + p);
    const int len = ChainMatch<true>(p, key, Limit(p), shorter, candidates, dist);
    InsertPos(p, key);
    return len;
}

inline void MatchFinder::InsertOnly(int p)
{
    int unused;
    if (useTrees_)
        TreeMatch<false, false>(p, Limit(p), &unused, nullptr, nullptr);
    else
        InsertPos(p, HashKey(bytes_ + p));
}

// The progress line at Verbose 2 or more, rewritten when the percent
// changes; and the report's tally, when there is one.
void MatchFinder::ShowProgress(int p)
{
    report_.Progress(p);
    if (!verbose_)
        return;
    const int percent = static_cast<int>(100 * static_cast<int64_t>(p) / size_);
    if (percent != lastPercent_) {
        report_.Print("\b\b\b%2d%%", percent);
        lastPercent_ = percent;
    }
}

void MatchFinder::BeginProgress()
{
    verbose_ = report_.Verbose() >= 2;
    watched_ = verbose_ || report_.Watched();
    if (verbose_) {
        report_.Print("Collecting strings ... %2d%%", 0);
        lastPercent_ = 0;
    }
}

void MatchFinder::EndProgress()
{
    if (verbose_)
        report_.Print("\b\b\bDone.\n");
}

// The start of every parse of block[0..n): the progress line, the chains.
bool MatchFinder::Begin(const uint8_t* block, int n)
{
    bytes_ = block;
    size_ = n;
    BeginProgress();
    useTrees_ = false;
    codesSinceCheck_ = 0;
    steps_ = 0;
    return AllocHash();
}

namespace {

// Codes bytes[from..to) as literals after code `codeNb`, as every parse
// ends: the last bytes of a block, too few to start a string. Returns the
// number of codes then.
int PutLiterals(const uint8_t* bytes, int from, int to, uint16_t* lens, uint16_t* dists, int codeNb)
{
    for (int p = from; p < to; p++) {
        lens[codeNb] = 1;
        dists[codeNb] = bytes[p];
        codeNb++;
    }
    return codeNb;
}

}  // namespace

int MatchFinder::End(int codeNb)
{
    EndProgress();
    return report_.Failed() ? -1 : codeNb;
}

int MatchFinder::CollectStrings(const uint8_t* block, int n, uint16_t* lens, uint16_t* dists, int candidates,
                                int insertLimit)
{
    if (!Begin(block, n))
        return -1;
    if (candidates > 0)
        return End(CollectBounded(lens, dists, candidates, insertLimit));
    const bool watched = watched_;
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
    codeNb = PutLiterals(bytes_, p, n, lens, dists, codeNb);
    return End(codeNb);
}

// The greedy parse for speed: a plain walk of at most `candidates`
// candidates in the chains (no counts, no switching), and the positions
// inside a string longer than `insertLimit` left out of the chains (0: none
// left out).
int MatchFinder::CollectBounded(uint16_t* lens, uint16_t* dists, int candidates, int insertLimit)
{
    const uint8_t* const bytes = bytes_;
    const int n = size_;
    const bool watched = watched_;
    ChainHead* const heads = heads_;
    int32_t* const older = older_;
    const int mask = slotMask_;
    const auto insert = [&](int q) {
        ChainHead& head = heads[HashKey(bytes + q)];
        older[q & mask] = head.Newest;
        head.Newest = q;
    };
    int codeNb = 0;
    int p = 0;
    if (n > 0) {
        lens[0] = 1;
        dists[0] = bytes[0];
        codeNb = 1;
        if (n >= MinMatch)
            insert(0);
        p = 1;
    }
    while (p <= n - MinMatch) {
        if (watched)
            ShowProgress(p);
        const uint8_t* const cur = bytes + p;
        const int limit = Limit(p);
        const int minPos = p > WinSize ? p - WinSize : 0;
        ChainHead& head = heads[HashKey(cur)];
        int best = MinMatch - 1;
        int dist = 0;
        int32_t node = head.Newest;
        for (int tries = candidates; node != kNone && node >= minPos && tries > 0; tries--) {
            if (bytes[node + best] == cur[best]) {
                const int len = CommonLength(bytes + node, cur, 0, limit);
                if (len > best) {
                    best = len;
                    dist = p - node;
                    if (len == limit)
                        break;
                }
            }
            node = older[node & mask];
        }
        older[p & mask] = head.Newest;
        head.Newest = p;
        if (best >= MinMatch) {
            lens[codeNb] = static_cast<uint16_t>(best);
            dists[codeNb] = static_cast<uint16_t>(dist);
            const int end = p + best;
            if (insertLimit == 0 || best <= insertLimit) {
                for (p++; p < end && p <= n - MinMatch; p++)
                    insert(p);
            }
            p = end;
        } else {
            lens[codeNb] = 1;
            dists[codeNb] = bytes[p];
            p++;
        }
        codeNb++;
    }
    codeNb = PutLiterals(bytes, p, n, lens, dists, codeNb);
    return codeNb;
}

namespace {

// What the lazy parse knows of the prices of its codes: counts of the
// recent literals and strings, halved now and then so that they follow
// the data. Prices are in sixteenths of a bit.
class LazyPrices {
public:
    LazyPrices()
    {
        // log2(x), roughly: the whole part, and the four bits below the
        // top bit for the fraction. Counts never reach past the table.
        for (int x = 1; x < kLogSize; x++) {
            const int top = 31 - __builtin_clz(static_cast<unsigned>(x));
            const int fraction = top >= 4 ? (x >> (top - 4)) & 15 : (x << (4 - top)) & 15;
            log_[x] = static_cast<int16_t>(16 * top + fraction);
        }
        log_[0] = 0;
        for (int& c : lit_)
            c = 1;
        litAll_ = 256;
    }
    int Literal(int byte) const { return log_[all()] - log_[lit_[byte]]; }
    int String(int len, int dist, int lastDist) const
    {
        const int lenSlot = GetSlot(len - MinMatch);
        const int lenBits = lenSlot < kMaxLengthSlot ? SlotOf(lenSlot).Bits : 0;
        const int distBits = dist == lastDist ? 0 : SlotOf(GetSlot(dist)).Bits + kSlotBits;
        return log_[all()] - log_[strings_] + 16 * (lenBits + distBits + kLenSlotBits);
    }
    // Over the recent codes.
    int PerByte() const { return static_cast<int>(bits_ / (bytes_ > 0 ? bytes_ : 1)); }
    void AddLiteral(int byte)
    {
        bits_ += Literal(byte);
        bytes_ += 1;
        lit_[byte]++;
        litAll_++;
        Age();
    }
    void AddString(int len, int dist, int lastDist)
    {
        bits_ += String(len, dist, lastDist);
        bytes_ += len;
        strings_++;
        Age();
    }

private:
    // Rough bits of the distance slot's part of a string's symbol, and of
    // the length slot's.
    static constexpr int kSlotBits = 4;
    static constexpr int kLenSlotBits = 3;
    // The counts are halved once they hold this many codes.
    static constexpr int kAge = 4096;
    static constexpr int kLogSize = kAge + 1;
    int all() const { return litAll_ + strings_; }
    void Age()
    {
        if (all() < kAge)
            return;
        litAll_ = 0;
        for (int& c : lit_) {
            c = (c + 1) / 2;
            litAll_ += c;
        }
        strings_ = (strings_ + 1) / 2;
        bits_ /= 2;
        bytes_ /= 2;
    }
    int16_t log_[kLogSize];
    int lit_[256];
    int litAll_ = 0;
    int strings_ = 1;
    int64_t bits_ = 0;
    int64_t bytes_ = 0;
};

}  // namespace

// A string found k positions on takes the place of the one held when it
// costs less, with the k literals before it, than the one held and the
// bytes the found one covers beyond it, at the recent price per byte.
//
//   p: the held string (len, dist) starts there, p already entered;
//   entered: the last position entered, p .. p + lookahead.
int MatchFinder::CollectLazy(const uint8_t* block, int n, uint16_t* lens, uint16_t* dists, int lookahead,
                             int candidates)
{
    if (!Begin(block, n))
        return -1;
    const bool watched = watched_;
    LazyPrices prices;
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
    int lastDist = 1;
    int len = 0;
    int dist = 0;
    bool held = false;  // (len, dist) is the match at p, searched already
    while (p <= n - MinMatch) {
        if (watched)
            ShowProgress(p);
        if (!held)
            len = MatchAndInsert(p, &dist);
        held = false;
        if (len < MinMatch) {
            lens[codeNb] = 1;
            dists[codeNb] = bytes_[p];
            prices.AddLiteral(bytes_[p]);
            codeNb++;
            p++;
            continue;
        }
        int entered = p;
        int ahead = 0;
        for (int k = 1; k <= lookahead && p + k <= n - MinMatch; k++) {
            int dist2 = 0;
            const int len2 = SearchAhead(p + k, len, k == 1 ? candidates : (candidates + 1) / 2, &dist2);
            entered = p + k;
            if (len2 <= len)
                continue;
            int literals = 0;
            for (int j = 0; j < k; j++)
                literals += prices.Literal(bytes_[p + j]);
            const int kept = prices.String(len, dist, lastDist) + (k + len2 - len) * prices.PerByte();
            if (literals + prices.String(len2, dist2, lastDist) < kept) {
                ahead = k;
                len = len2;
                dist = dist2;
                break;
            }
        }
        if (ahead > 0) {
            for (int k = 0; k < ahead; k++, codeNb++) {
                lens[codeNb] = 1;
                dists[codeNb] = bytes_[p + k];
                prices.AddLiteral(bytes_[p + k]);
            }
            p += ahead;
            held = true;
            continue;
        }
        lens[codeNb] = static_cast<uint16_t>(len);
        dists[codeNb] = static_cast<uint16_t>(dist);
        prices.AddString(len, dist, lastDist);
        codeNb++;
        lastDist = dist;
        const int end = p + len;
        for (p = entered + 1; p < end && p <= n - MinMatch; p++)
            InsertOnly(p);
        p = end;
    }
    codeNb = PutLiterals(bytes_, p, n, lens, dists, codeNb);
    return End(codeNb);
}

bool MatchFinder::StartMatches(const uint8_t* block, int n, int depth)
{
    treeCut_ = depth;
    if (!Begin(block, n) || !SwitchToTrees(0))
        return false;
    useTrees_ = true;
    return true;
}

int MatchFinder::Matches(int p, uint32_t* pairs)
{
    int nb = 0;
    int unused;
    TreeMatch<true, true>(p, Limit(p), &unused, pairs, &nb);
    return nb;
}

void MatchFinder::Enter(int p)
{
    int unused;
    TreeMatch<false, true>(p, Limit(p), &unused, nullptr, nullptr);
}
