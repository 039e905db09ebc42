// SPDX-License-Identifier: MIT
// Block sorting and its inverse.
//
// Algorithm
//   The result is defined by prefix doubling over cyclic rotations: the pass
//   with H (H = 1, 2, 4, ... while H < 2N) orders every bucket of rotations
//   equal in their first H bytes by the slot, in the previous order, of the
//   rotation that starts H bytes later; the first order is by first byte,
//   then by position. Unrolled, the order after the pass with H is by the
//   first 2H bytes, then by the position (s + 2H - 1) mod N. After the last
//   pass 2H >= 2N, so the final order is
//       whole rotation ascending, then (s + 2 * LastH - 1) mod N ascending,
//   and the second key matters only for equal rotations, that is for a block
//   u^m made of m >= 2 copies of a shorter primitive string u.
//
//   - A primitive block (all rotations distinct) is turned in place to its
//     least rotation, which is a Lyndon word. For a Lyndon word the order of
//     the rotations is the order of the suffixes (a suffix that is a prefix
//     of a longer one sorts first, and so does its rotation, because every
//     proper suffix of a Lyndon word is greater than the word). The suffixes
//     are sorted in linear time by induced sorting (types S/L, the
//     leftmost-S substrings sorted, named and, when names repeat, sorted
//     recursively as a shorter string), then the block is turned back.
//   - A block u^m: the p = |u| rotations of u are sorted as above; each gives
//     a class of m equal rotations t, t + p, ..., ordered by the second key.
//
//   The inverse follows every byte of Last to the slot of the rotation that
//   ends one byte earlier (counts of smaller bytes plus the occurrence rank).
//
// Optimizations
//   - The primitive period comes from the failure function of the block,
//     computed in the output array before the sort needs it.
//   - The sort keeps one 32-bit entry per byte plus a type byte per suffix
//     (and a third of that again for each level of recursion), the latter
//     in one reserved stack of scratch memory.
//   - Entries carry the type of the suffix before them, so the induction
//     scans need no type lookups, and they fetch the text a few entries
//     ahead of use.
//   - Blocks up to 16 MiB pack the next slot and the byte into one 32-bit
//     entry, so the inverse walk makes one random access per byte; blocks
//     from 64 KiB to 8 MiB walk in 16 interleaved chains (see WalkChains).

#include "bwt/block_sort.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "bwt/work_memory.h"

namespace {

// Entries of the inverse that hold (next slot << 8 | byte) need the slot to
// fit in 24 bits.
constexpr int kPackedLimit = 1 << 24;

constexpr size_t kScratchAlign = 64;

// Scratch of the suffix sort, taken and given back level by level like a
// stack; reserved once for the deepest recursion, touched only as used.
struct ScratchStack {
    uint8_t* Base;
    size_t Cap;
    size_t Top;
};

// A level of n symbols over `alphabet` takes n type bytes and two tables of
// `alphabet` counters; the next level has at most n / 2 symbols and as many
// names, so the levels below the first need at most 9 bytes per symbol.
size_t ScratchBound(int n)
{
    size_t bound = static_cast<size_t>(n) + 2 * 256 * sizeof(int32_t) + 3 * kScratchAlign;
    for (size_t m = static_cast<size_t>(n) / 2; m > 0; m /= 2)
        bound += m + 2 * m * sizeof(int32_t) + 3 * kScratchAlign;
    return bound;
}

// ScratchBound reserves enough for every level: taking more is a fault of
// the sort, not of its input.
template <typename T>
T* TakeScratch(ScratchStack& scratch, int count)
{
    const size_t bytes = (static_cast<size_t>(count) * sizeof(T) + kScratchAlign - 1) / kScratchAlign * kScratchAlign;
    assert(bytes <= scratch.Cap - scratch.Top);
    T* const p = reinterpret_cast<T*>(scratch.Base + scratch.Top);
    scratch.Top += bytes;
    return p;
}

// ---- Suffix sorting by induced sorting ----
// text[0..n) over symbols 0..alphabet-1, followed by a virtual sentinel that
// is smaller than every symbol. An S-type suffix is smaller than the one
// after it, an L-type suffix greater; a leftmost-S (LMS) position is an S
// preceded by an L.

template <typename Char>
void ClassifySuffixes(const Char* text, int n, uint8_t* isS)
{
    bool nextIsS = false;
    isS[n - 1] = 0;
    for (int i = n - 2; i >= 0; i--) {
        nextIsS = text[i] < text[i + 1] || (text[i] == text[i + 1] && nextIsS);
        isS[i] = nextIsS;
    }
}

inline bool IsLms(const uint8_t* isS, int i)
{
    return i > 0 && isS[i] > isS[i - 1];
}

void BucketStarts(const int32_t* sizes, int alphabet, int32_t* bucket)
{
    int32_t sum = 0;
    for (int c = 0; c < alphabet; c++) {
        bucket[c] = sum;
        sum += sizes[c];
    }
}

void BucketEnds(const int32_t* sizes, int alphabet, int32_t* bucket)
{
    int32_t sum = 0;
    for (int c = 0; c < alphabet; c++) {
        sum += sizes[c];
        bucket[c] = sum;
    }
}

// Entries of sa during an induction carry, in the sign bit, whether the
// suffix before them is of type S (or does not exist), and in bit 30, when
// asked, that they are LMS suffixes; an empty slot is 0. Blocks stay far
// below 2^30 bytes.
constexpr int32_t kPrevIsS = INT32_MIN;
constexpr int32_t kLmsMark = 1 << 30;
constexpr int32_t kPosMask = kLmsMark - 1;
// How many entries ahead the scans fetch the text they will need.
constexpr int kPrefetch = 32;

// The entry for an L-type suffix j (the one before an L is S exactly when
// its symbol is smaller), and for an S-type suffix j (when not larger).
template <typename Char>
inline int32_t EntryOfL(const Char* text, int j)
{
    return j == 0 || text[j - 1] < text[j] ? (j | kPrevIsS) : j;
}

template <bool kMarkLms, typename Char>
inline int32_t EntryOfS(const Char* text, int j)
{
    if (j == 0 || text[j - 1] <= text[j])
        return j | kPrevIsS;
    return kMarkLms ? (j | kLmsMark) : j;
}

// The text before the suffix named by an entry that is `ahead` slots on.
template <typename Char>
inline void PrefetchBefore(const Char* text, const int32_t* sa, int i, int n)
{
    if (i >= 0 && i < n) {
        const int j = sa[i] & kPosMask;
        __builtin_prefetch(text + (j > 0 ? j - 1 : 0));
    }
}

// The LMS seeds in sa (0 elsewhere; an LMS suffix always follows an L)
// induce every L-type suffix left to right, then every S-type suffix right
// to left; the S pass rewrites the seeds before it reaches them. Leaves
// plain positions in sa, the LMS ones marked when kMarkLms is set.
template <bool kMarkLms, typename Char>
void InduceSort(const Char* text, int32_t* sa, int n, const int32_t* sizes, int32_t* bucket, int alphabet)
{
    BucketStarts(sizes, alphabet, bucket);
    // The sentinel sorts first, and the suffix before it is of type L.
    sa[bucket[text[n - 1]]++] = EntryOfL(text, n - 1);
    for (int i = 0; i < n; i++) {
        PrefetchBefore(text, sa, i + kPrefetch, n);
        const int32_t v = sa[i];
        if (v > 0) {
            const int j = v - 1;
            sa[bucket[text[j]]++] = EntryOfL(text, j);
        }
    }
    BucketEnds(sizes, alphabet, bucket);
    for (int i = n - 1; i >= 0; i--) {
        PrefetchBefore(text, sa, i - kPrefetch, n);
        const int32_t v = sa[i];
        const int j = (v & kPosMask) - 1;
        if (v < 0 && j >= 0)
            sa[--bucket[text[j]]] = EntryOfS<kMarkLms>(text, j);
        sa[i] = v & INT32_MAX;
    }
}

template <typename Char>
bool EqualLmsSubstrings(const Char* text, const uint8_t* isS, int n, int a, int b)
{
    for (int d = 0;; d++) {
        if (a + d == n || b + d == n)
            return false;  // only one of them runs into the sentinel
        if (text[a + d] != text[b + d] || isS[a + d] != isS[b + d])
            return false;
        if (d > 0 && IsLms(isS, a + d))
            return true;
    }
}

// sa[0..n1) holds the LMS positions sorted by their LMS substrings. Leaves
// the name of every LMS substring, in text order, in sa[n - n1 .. n); returns
// the number of distinct names.
template <typename Char>
int NameLmsSubstrings(const Char* text, const uint8_t* isS, int32_t* sa, int n, int n1)
{
    std::fill(sa + n1, sa + n, -1);
    int names = 0;
    int prev = -1;
    for (int i = 0; i < n1; i++) {
        if (i + kPrefetch < n1) {
            __builtin_prefetch(text + sa[i + kPrefetch]);
            __builtin_prefetch(isS + sa[i + kPrefetch]);
        }
        const int pos = sa[i];
        if (prev < 0 || !EqualLmsSubstrings(text, isS, n, pos, prev)) {
            names++;
            prev = pos;
        }
        // LMS positions are at least two apart, so pos / 2 is a unique slot.
        sa[n1 + pos / 2] = names - 1;
    }
    int j = n - 1;
    for (int i = n - 1; i >= n1; i--) {
        if (sa[i] >= 0)
            sa[j--] = sa[i];
    }
    return names;
}

template <typename Char>
void SortSuffixes(ScratchStack& scratch, const Char* text, int32_t* sa, int n, int alphabet)
{
    if (n == 1) {
        sa[0] = 0;
        return;
    }
    const size_t scratchMark = scratch.Top;
    uint8_t* const isS = TakeScratch<uint8_t>(scratch, n);
    int32_t* const sizes = TakeScratch<int32_t>(scratch, alphabet);
    int32_t* const bucket = TakeScratch<int32_t>(scratch, alphabet);
    ClassifySuffixes(text, n, isS);
    std::fill(sizes, sizes + alphabet, 0);
    for (int i = 0; i < n; i++)
        sizes[text[i]]++;

    // Stage 1: sort the LMS substrings by inducing from unsorted LMS seeds.
    std::fill(sa, sa + n, 0);
    BucketEnds(sizes, alphabet, bucket);
    for (int i = n - 1; i >= 1; i--) {
        if (IsLms(isS, i))
            sa[--bucket[text[i]]] = i;
    }
    InduceSort<true>(text, sa, n, sizes, bucket, alphabet);
    int n1 = 0;
    for (int i = 0; i < n; i++) {
        const int32_t v = sa[i];
        if (v & kLmsMark)
            sa[n1++] = v & kPosMask;
    }

    // Stage 2: the order of the LMS suffixes, from the string of their names.
    const int names = NameLmsSubstrings(text, isS, sa, n, n1);
    int32_t* const reduced = sa + n - n1;
    if (names < n1) {
        SortSuffixes<int32_t>(scratch, reduced, sa, n1, names);
    } else {
        for (int i = 0; i < n1; i++)
            sa[reduced[i]] = i;
    }

    // Stage 3: the sorted LMS suffixes seed the final induction.
    for (int i = 1, j = 0; i < n; i++) {
        if (IsLms(isS, i))
            reduced[j++] = i;
    }
    for (int i = 0; i < n1; i++) {
        if (i + kPrefetch < n1)
            __builtin_prefetch(reduced + sa[i + kPrefetch]);
        sa[i] = reduced[sa[i]];
    }
    std::fill(sa + n1, sa + n, 0);
    BucketEnds(sizes, alphabet, bucket);
    for (int i = n1 - 1; i >= 0; i--) {
        if (i >= kPrefetch)
            __builtin_prefetch(text + sa[i - kPrefetch]);
        const int j = sa[i];
        sa[i] = 0;
        sa[--bucket[text[j]]] = j;
    }
    InduceSort<false>(text, sa, n, sizes, bucket, alphabet);
    scratch.Top = scratchMark;
}

// ---- Rotations ----

// The smallest p dividing n such that the block is (its first p bytes)^(n/p).
// Uses work[0..n) as scratch.
int PrimitivePeriod(const uint8_t* s, int n, int32_t* work)
{
    work[0] = 0;
    for (int i = 1, k = 0; i < n; i++) {
        while (k > 0 && s[i] != s[k])
            k = work[k - 1];
        if (s[i] == s[k])
            k++;
        work[i] = k;
    }
    const int period = n - work[n - 1];
    return n % period == 0 ? period : n;
}

// How far the rotations at i and j of s[0..n) agree from offset k on, at
// most n: eight bytes at a time over the stretches that wrap neither.
int CommonRotationLength(const uint8_t* s, int n, int i, int j, int k)
{
    static_assert(std::endian::native == std::endian::little);
    while (k < n) {
        const int a = i + k < n ? i + k : i + k - n;
        const int b = j + k < n ? j + k : j + k - n;
        const int span = std::min({n - a, n - b, n - k});
        int d = 0;
        while (d + 8 <= span) {
            uint64_t wa;
            uint64_t wb;
            memcpy(&wa, s + a + d, 8);
            memcpy(&wb, s + b + d, 8);
            if (wa != wb)
                return k + d + std::countr_zero(wa ^ wb) / 8;
            d += 8;
        }
        while (d < span && s[a + d] == s[b + d])
            d++;
        if (d < span)
            return k + d;
        k += span;
    }
    return n;
}

// Start of the least rotation of s[0..n), by two candidates that skip every
// start proved not to be least.
int LeastRotation(const uint8_t* s, int n)
{
    int i = 0;
    int j = 1;
    while (i < n && j < n) {
        // Most candidates part within a few bytes; long agreements go by words.
        int k = 0;
        int a = i;
        int b = j;
        while (k < 8 && k < n && s[a] == s[b]) {
            k++;
            a = a + 1 < n ? a + 1 : 0;
            b = b + 1 < n ? b + 1 : 0;
        }
        if (k == 8) {
            k = CommonRotationLength(s, n, i, j, k);
            a = i + k < n ? i + k : i + k - n;
            b = j + k < n ? j + k : j + k - n;
        }
        if (k == n)
            break;
        if (s[a] > s[b])
            i += k + 1;
        else
            j += k + 1;
        if (i == j)
            j++;
    }
    return std::min(i, j);
}

// Sorts the rotations of s[0..n), all distinct, into order[0..n).
void SortPrimitiveRotations(ScratchStack& scratch, uint8_t* s, int n, int32_t* order)
{
    const int least = LeastRotation(s, n);
    std::rotate(s, s + least, s + n);
    SortSuffixes<uint8_t>(scratch, s, order, n, 256);
    std::rotate(s, s + (n - least), s + n);
    for (int k = 0; k < n; k++) {
        int pos = order[k] + least;
        if (pos >= n)
            pos -= n;
        order[k] = pos;
    }
}

// order[0..p) holds the order of the rotations of the period; spreads
// each into its class of N / p equal rotations, in the tie order.
void ExpandPeriodicOrder(int32_t* order, int n, int p)
{
    const int copies = n / p;
    int64_t lastH = 1;
    while (lastH * 2 < 2 * static_cast<int64_t>(n))
        lastH *= 2;
    const int shift = static_cast<int>((2 * lastH - 1) % n);
    // The class of t holds the starts s = t + i p (mod n), whose tie keys
    // (s + shift) mod n are r, r + p, r + 2p, ... with r = (t + shift) mod p;
    // so the class runs from s = r - shift up in steps of p.
    // Class c fills slots [c * copies, (c + 1) * copies), none below c: going
    // down, the classes still to be read are never overwritten.
    for (int c = p - 1; c >= 0; c--) {
        const int t = order[c];
        int s = (t + shift) % p - shift;
        if (s < 0)
            s += n;
        int32_t* const out = order + static_cast<int64_t>(c) * copies;
        for (int i = 0; i < copies; i++) {
            out[i] = s;
            s += p;
            if (s >= n)
                s -= n;
        }
    }
}

// What the inverse works on: the table of CountLast, the last column and
// the index, and the block it rebuilds.
struct Inverse {
    uint32_t* Occurrence;
    uint8_t* Last;
    int N;
    int RotationIndex;
    uint8_t* Block;
};

template <bool kPacked>
void WalkBack(const Inverse& v)
{
    const uint32_t* const next = v.Occurrence;
    uint8_t* const out = v.Block;
    int x = v.RotationIndex;
    for (int i = v.N - 1; i >= 0; i--) {
        if constexpr (kPacked) {
            const uint32_t e = next[x];
            out[i] = static_cast<uint8_t>(e);
            x = static_cast<int>(e >> 8);
        } else {
            const uint8_t c = v.Last[x];
            out[i] = c;
            x = static_cast<int>(next[x]);
        }
    }
}

// ---- The inverse walk in several chains ----
// One walk from the block's own rotation is a chain of dependent random
// reads. Cut the cycle at kChains slots spread over the table instead:
//
//   slot I --walk--> ... | start j --walk--> ... | start k --> ... | back to I
//   Block[N-1] ...         ...                      ... Block[0]
//
// All chains are walked side by side, so that the reads of different
// chains overlap in the memory system; each stops at the next start it
// meets. A chain's length, and so its place in the block, is known only at
// its end: its bytes go to chunks of scratch as they come (the last
// column, no longer needed once the table holds the bytes, and a few spare
// chunks), and are copied into place, reversed, in one sequential pass.
// Only when the cycle through I holds all N slots (always, for a block that
// is no repetition) do the chains tile the block; otherwise the plain walk
// runs.
constexpr int kChains = 16;
constexpr int kChainedMin = 1 << 16;
constexpr int kChainedMax = 1 << 23;  // leaves the top bit of an entry free
constexpr uint32_t kStartMark = 1u << 31;
constexpr uint32_t kSlotMask = (1u << 23) - 1;
constexpr int kChunk = 1 << 12;
constexpr int kSpareChunks = kChains + 1;
constexpr int kMaxChunks = kChainedMax / kChunk + kSpareChunks;

int ChainStartingAt(const int* start, int slot)
{
    int k = 0;
    while (start[k] != slot)
        k++;
    return k;
}

// Chunks of scratch handed out in turn; each chunk knows the one after it
// in its chain.
struct ChunkPool {
    uint8_t* Column = nullptr;  // the last column's n bytes, whole chunks of it
    int ColumnChunks = 0;
    uint8_t* Spare = nullptr;  // kSpareChunks more
    int Used = 0;
    int Next[kMaxChunks];

    uint8_t* At(int chunk) const
    {
        return chunk < ColumnChunks ? Column + static_cast<size_t>(chunk) * kChunk
                                    : Spare + static_cast<size_t>(chunk - ColumnChunks) * kChunk;
    }
    int Take()
    {
        Next[Used] = -1;
        return Used++;
    }
};

struct Chains {
    int Start[kChains];
    int Length[kChains];
    int Next[kChains];   // the chain met at the end
    int First[kChains];  // its first chunk
};

// Walks every chain to its end, its bytes into the pool; false when the
// pool runs dry, which only a table of several cycles can make happen.
bool WalkAllChains(const uint32_t* table, ChunkPool& pool, Chains& c)
{
    int at[kChains];
    int chunk[kChains];
    uint8_t* to[kChains];   // where the chain's next byte goes
    uint8_t* full[kChains];  // the end of its chunk
    int before[kChains];     // its bytes in the chunks before
    if (pool.ColumnChunks + kSpareChunks < kChains)
        return false;
    for (int k = 0; k < kChains; k++) {
        const uint32_t v = table[c.Start[k]];
        c.First[k] = chunk[k] = pool.Take();
        to[k] = pool.At(chunk[k]);
        full[k] = to[k] + kChunk;
        before[k] = 0;
        *to[k]++ = static_cast<uint8_t>(v);
        c.Next[k] = -1;
        at[k] = static_cast<int>((v >> 8) & kSlotMask);
    }
    const int chunks = pool.ColumnChunks + kSpareChunks;
    for (int active = kChains; active > 0;) {
        for (int k = 0; k < kChains; k++) {
            if (c.Next[k] >= 0)
                continue;
            const uint32_t v = table[at[k]];
            if (v & kStartMark) {
                c.Next[k] = ChainStartingAt(c.Start, at[k]);
                c.Length[k] = before[k] + static_cast<int>(kChunk - (full[k] - to[k]));
                active--;
                continue;
            }
            if (to[k] == full[k]) {
                if (pool.Used == chunks)
                    return false;
                const int more = pool.Take();
                pool.Next[chunk[k]] = more;
                chunk[k] = more;
                before[k] += kChunk;
                to[k] = pool.At(more);
                full[k] = to[k] + kChunk;
            }
            *to[k]++ = static_cast<uint8_t>(v);
            at[k] = static_cast<int>((v >> 8) & kSlotMask);
        }
    }
    return true;
}

// Copies chain k's bytes to end at out[last], backwards.
void PlaceChain(const ChunkPool& pool, int first, int length, uint8_t* last)
{
    uint8_t* to = last;
    for (int chunk = first; length > 0; chunk = pool.Next[chunk]) {
        const int take = length < kChunk ? length : kChunk;
        const uint8_t* const from = pool.At(chunk);
        for (int j = 0; j < take; j++)
            to[-j] = from[j];
        to -= take;
        length -= take;
    }
}

// False, with the table as it was, when the chains do not tile the block.
bool WalkChains(const Inverse& v, uint8_t* spare)
{
    const int n = v.N;
    Chains c;
    for (int k = 0; k < kChains; k++) {
        c.Start[k] = static_cast<int>((v.RotationIndex + static_cast<int64_t>(k) * n / kChains) % n);
        v.Occurrence[c.Start[k]] |= kStartMark;
    }
    ChunkPool pool;
    pool.Column = v.Last;
    pool.ColumnChunks = n / kChunk;
    pool.Spare = spare;
    bool tiled = WalkAllChains(v.Occurrence, pool, c);
    for (int j = 0; j < kChains; j++)
        v.Occurrence[c.Start[j]] &= ~kStartMark;
    // Chain 0 starts at I and so ends the block; each next one comes before.
    int end[kChains];
    int64_t total = 0;
    int k = 0;
    for (int visited = 0; tiled && visited < kChains; visited++) {
        end[k] = static_cast<int>(n - 1 - total);
        total += c.Length[k];
        k = c.Next[k];
        if (k == 0)
            break;
    }
    tiled = tiled && k == 0 && total == n;
    if (tiled) {
        for (int j = 0; j < kChains; j++)
            PlaceChain(pool, c.First[j], c.Length[j], v.Block + end[j]);
    }
    return tiled;
}

}  // namespace

BlockSorter::~BlockSorter()
{
    FreeSuffix();
    FreeArray();
}

bool BlockSorter::AllocSuffix(int n)
{
    suffixPos_ = static_cast<int32_t*>(work_.AllocWork(static_cast<size_t>(n) * sizeof(int32_t)));
    scratchCap_ = ScratchBound(n);
    scratch_ = static_cast<uint8_t*>(work_.AllocWork(scratchCap_));
    if (suffixPos_ == nullptr || scratch_ == nullptr) {
        FreeSuffix();
        return report_.Fail(Status::kNoMemory, "AllocSuffix(): Not enough memory");
    }
    return true;
}

void BlockSorter::SortRotations(uint8_t* block, int n)
{
    if (n <= 0)
        return;
    ScratchStack scratch{scratch_, scratchCap_, 0};
    const int p = PrimitivePeriod(block, n, suffixPos_);
    SortPrimitiveRotations(scratch, block, p, suffixPos_);
    if (p < n)
        ExpandPeriodicOrder(suffixPos_, n, p);
}

void BlockSorter::FreeSuffix()
{
    work_.FreeWork(suffixPos_);
    suffixPos_ = nullptr;
    work_.FreeWork(scratch_);
    scratch_ = nullptr;
    scratchCap_ = 0;
}

int BlockSorter::BuildLast(const uint8_t* block, int n, uint8_t* last) const
{
    int index = 0;
    for (int k = 0; k < n; k++) {
        const int p = suffixPos_[k];
        if (p == 0)
            index = k;
        last[k] = block[p > 0 ? p - 1 : n - 1];
    }
    return index;
}

bool BlockSorter::AllocArray(int n)
{
    occurrence_ = static_cast<uint32_t*>(work_.AllocWork(static_cast<size_t>(n) * sizeof(uint32_t)));
    if (occurrence_ == nullptr)
        return report_.Fail(Status::kNoMemory, "AllocArray(): Not enough memory");
    return true;
}

void BlockSorter::CountLast(const uint8_t* last, int n)
{
    uint32_t counts[256] = {};
    for (int k = 0; k < n; k++)
        counts[last[k]]++;
    CountLast(last, n, counts);
}

void BlockSorter::CountLast(const uint8_t* last, int n, const uint32_t* counts)
{
    // Each entry becomes the slot of the rotation one byte earlier: the
    // bytes smaller than its own plus its rank among equal ones, below N
    // whatever Last holds.
    uint32_t next[256];
    uint32_t sum = 0;
    for (int c = 0; c < 256; c++) {
        next[c] = sum;
        sum += counts[c];
    }
    const bool packed = n <= kPackedLimit;
    for (int k = 0; k < n; k++) {
        const uint8_t c = last[k];
        const uint32_t slot = next[c]++;
        occurrence_[k] = packed ? (slot << 8 | c) : slot;
    }
}

void BlockSorter::UnsortBlock(uint8_t* last, int n, int index, uint8_t* block) const
{
    const Inverse v{occurrence_, last, n, index, block};
    if (n >= kChainedMin && n <= kChainedMax) {
        // The table holds the bytes (n <= kPackedLimit): the column is free.
        auto* const spare = static_cast<uint8_t*>(work_.AllocWork(size_t{kSpareChunks} * kChunk));
        const bool done = spare != nullptr && WalkChains(v, spare);
        work_.FreeWork(spare);
        if (done)
            return;
    }
    if (n <= kPackedLimit)
        WalkBack<true>(v);
    else
        WalkBack<false>(v);
}

void BlockSorter::FreeArray()
{
    work_.FreeWork(occurrence_);
    occurrence_ = nullptr;
}
