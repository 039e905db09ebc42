// SPDX-License-Identifier: MIT
// The cheapest LZ77 parse by the prices of the block's own codes.
//
// Algorithm
//   The block goes span by span (a quarter of a MiB or so). For every
//   position of a span the tree match finder gives the nearest string of
//   every length up to the longest (one per distance slot: a shorter
//   length costs the same bits at the longer string's distance). Then the
//   span is parsed several times. The first parse is the greedy one. Each
//   parse is cut into Huffman blocks as the coder cuts its codes (coarser),
//   and priced as the format writes those blocks; the next parse is the
//   cheapest path from the span's start to its end by the code lengths of
//   those blocks, found by dynamic programming forward over the positions:
//   a literal costs the bits of its symbol in the block where it stands, a
//   string those of its symbol plus its extra bits. Code lengths are the
//   bits of a symbol's share of its block's codes; a symbol the block does
//   not use is priced as if a fraction of a code had used it, in
//   proportion to its share of the whole span. The parse that costs least
//   is kept. (Prices of the block where each code stands matter: data whose
//   statistics change every few thousand codes is parsed to suit its
//   blocks, not the average of the span.)
//
//   The repeat distance: a string at the last string's distance is coded
//   with distance slot 0 and no extra bits. Each position keeps the last
//   distance of the cheapest way to it, and the string at that distance is
//   weighed there as a repeat (the cheapest way to a position is taken as
//   if what follows did not depend on its last distance).
//
//   A string of niceLength bytes or more is taken at once: the positions it
//   covers are entered into the finder and never weighed, which keeps long
//   runs cheap to parse. A span never ends inside such a string.
//
// Optimizations
//   The strings of a span are kept in one array, read in order by every
//   parse; the prices of a string of each length at each distance slot are
//   one table, rebuilt at each Huffman block, so that weighing a length is
//   one add and one compare.
#include "lzh/lz77_optimal.h"

#include <climits>
#include <cmath>

#include "foundation/memory.h"
#include "lzh/lzh_blocks.h"

OptimalParser::~OptimalParser()
{
    Release(report_, area_, charged_);
}

// The arrays for spans of a block of n bytes, kept for the next block.
bool OptimalParser::Reserve(int n)
{
    const int positions = Positions(n);
    if (positions <= capacity_)
        return true;
    Release(report_, area_, charged_);
    area_ = nullptr;
    capacity_ = 0;
    const size_t bytes = static_cast<size_t>(AreaBytes(n));
    area_ = Allocate(report_, bytes, "LZ77 parse costs");
    if (area_ == nullptr)
        return false;
    charged_ = bytes;
    capacity_ = positions;
    pairCapacity_ = PairCapacity(n);
    auto* at = static_cast<uint8_t*>(area_);
    pairs_ = reinterpret_cast<uint32_t*>(at);
    at += sizeof(uint32_t) * static_cast<size_t>(pairCapacity_);
    cost_ = reinterpret_cast<uint32_t*>(at);
    at += sizeof(uint32_t) * static_cast<size_t>(positions);
    arrival_ = reinterpret_cast<uint16_t*>(at);
    at += sizeof(uint16_t) * static_cast<size_t>(positions);
    last_ = reinterpret_cast<uint16_t*>(at);
    at += sizeof(uint16_t) * static_cast<size_t>(positions);
    pairNb_ = at;
    return true;
}

// Finds the strings of every position from a on, entering each position
// into the finder; returns where the span ends. It never ends inside a
// string of niceLength or more.
int OptimalParser::GatherSpan(MatchFinder& finder, int a)
{
    const int n = size_;
    const int nice = niceLength_;
    const int softEnd = n - a > kSpan ? a + kSpan : n;
    const int lastSearch = n - MinMatch;
    uint8_t* const pairNb = pairNb_;
    uint32_t* const pairs = pairs_;
    const bool watched = finder.Watched();
    const int room = pairCapacity_ - MatchFinder::kMaxPairs;
    int used = 0;
    int passedUntil = a;  // positions below it lie inside a string taken at once
    int p = a;
    for (; p < n; p++) {
        const int i = p - a;
        if (p >= passedUntil && (p >= softEnd || used > room))
            break;
        if (watched)
            finder.ShowProgress(p);
        if (p < passedUntil) {
            if (p <= lastSearch)
                finder.Enter(p);
            pairNb[i] = kPassed;
        } else if (p > lastSearch) {
            pairNb[i] = 0;
        } else {
            const int nb = finder.Matches(p, pairs + used);
            pairNb[i] = static_cast<uint8_t>(nb);
            used += nb;
            if (nb > 0 && static_cast<int>(pairs[used - 1] >> 16) >= nice)
                passedUntil = p + static_cast<int>(pairs[used - 1] >> 16);
        }
    }
    return p;
}

// The greedy parse of [a, b) over the kept strings, linked as Link does;
// a string is cut at the span's end.
void OptimalParser::LinkGreedy(int a, int b)
{
    const uint32_t* pair = pairs_;
    int next = 0;  // where the next code starts
    for (int i = 0; i < b - a; i++) {
        const int nb = pairNb_[i];
        const uint32_t* const mine = pair;
        if (nb != kPassed)
            pair += nb;
        if (i < next)
            continue;
        int len = nb == kPassed || nb == 0 ? 1 : static_cast<int>(mine[nb - 1] >> 16);
        if (len > b - a - i)
            len = b - a - i;
        if (len < MinMatch)
            len = 1;
        next = i + len;
        cost_[i] = static_cast<uint32_t>(next);
        if (len > 1)
            last_[next] = static_cast<uint16_t>(mine[nb - 1] & 0xFFFF);
    }
}

// A symbol costs the bits of its share of the codes of its Huffman
// block; a symbol the block did not use, as if it had been used by a
// fraction of a code in proportion to its share of the whole span.
void OptimalParser::SetPrices(const int32_t* counts, const int32_t* all)
{
    int64_t total = 0;
    int64_t allTotal = 0;
    for (int s = 0; s < kLzhSymbolNb; s++) {
        total += counts[s];
        allTotal += all[s];
    }
    constexpr double kSmooth = 1.0;  // codes' worth of the span's statistics
    uint32_t symbol[kLzhSymbolNb];
    const double whole = std::log2(static_cast<double>(total) + kSmooth);
    const double share = kSmooth / static_cast<double>(allTotal > 0 ? allTotal : 1);
    for (int s = 0; s < kLzhSymbolNb; s++) {
        const double weight = counts[s] + share * (all[s] > 0 ? all[s] : 0.5);
        const double bits = whole - std::log2(weight);
        symbol[s] = static_cast<uint32_t>(std::lround((bits > 0 ? bits : 0) * kScale)) + 1;
    }
    for (int s = 0; s < kLiteralNb; s++)
        prices_.Literal[s] = symbol[s];
    for (int distSlot = 0; distSlot < kSlotNb; distSlot++) {
        uint32_t* const row = prices_.String[distSlot];
        const int distBits = SlotOf(distSlot).Bits;
        for (int len = 0; len < MinMatch; len++)
            row[len] = UINT32_MAX / 2;
        for (int len = MinMatch; len <= MaxMatch; len++) {
            const int lenSlot = GetSlot(len - MinMatch);
            const int lenBits = lenSlot < kMaxLengthSlot ? SlotOf(lenSlot).Bits : 0;
            row[len] = symbol[kLiteralNb + kSlotNb * lenSlot + distSlot] +
                static_cast<uint32_t>((lenBits + distBits) * kScale);
        }
    }
}

// The cheapest way from a to every position of [a, b], by the prices.
//   cost_[i]: of reaching a + i; arrival_[i]: the length of the code that
//   does (1 for a literal); last_[i]: the last string's distance then.
void OptimalParser::Weigh(int a, int b, int lastDist)
{
    const uint8_t* const bytes = bytes_;
    const int span = b - a;
    const int nice = niceLength_;
    uint32_t* const cost = cost_;
    uint16_t* const arrival = arrival_;
    uint16_t* const last = last_;
    const uint8_t* const pairNb = pairNb_;
    const Prices& prices = prices_;  // changes at each pricing block
    cost[0] = 0;
    last[0] = static_cast<uint16_t>(lastDist);
    for (int i = 1; i <= span; i++)
        cost[i] = UINT32_MAX;
    const uint32_t* pair = pairs_;
    size_t block = 0;  // the pricing block of position a + i
    const size_t blockNb = blockAt_.size();
    int nextBlock = blockNb > 1 ? blockAt_[1] : INT_MAX;
    SetPrices(blockCounts_.data(), spanCounts_);
    for (int i = 0; i < span; i++) {
        if (i >= nextBlock) {
            while (block + 1 < blockNb && i >= blockAt_[block + 1])
                block++;
            nextBlock = block + 1 < blockNb ? blockAt_[block + 1] : INT_MAX;
            SetPrices(blockCounts_.data() + block * kLzhSymbolNb, spanCounts_);
        }
        const int nb = pairNb[i];
        if (nb == kPassed)
            continue;
        const uint32_t* const mine = pair;
        pair += nb;
        const uint32_t here = cost[i];
        if (here == UINT32_MAX)
            continue;  // only the start of the span and the ends of codes are reached
        const int p = a + i;
        const int r = last[i];
        const int room = span - i < MaxMatch ? span - i : MaxMatch;
        int repeatLen = 0;
        if (r <= p && room >= MinMatch)
            repeatLen = CommonLength(bytes + p - r, bytes + p, 0, room);

        const auto relax = [&](int len, uint32_t price, int dist) {
            const uint32_t v = here + price;
            if (v < cost[i + len]) {
                cost[i + len] = v;
                arrival[i + len] = static_cast<uint16_t>(len);
                last[i + len] = static_cast<uint16_t>(dist);
            }
        };
        if (nb > 0 && static_cast<int>(mine[nb - 1] >> 16) >= nice) {
            // Taken at once; it ends inside the span (see GatherSpan).
            const int len = static_cast<int>(mine[nb - 1] >> 16);
            const int dist = static_cast<int>(mine[nb - 1] & 0xFFFF);
            if (repeatLen >= len)
                relax(len, prices.String[0][len], r);
            else
                relax(len, prices.String[GetSlot(dist)][len], dist);
            continue;
        }
        const uint32_t literal = here + prices.Literal[bytes[p]];
        if (literal < cost[i + 1]) {
            cost[i + 1] = literal;
            arrival[i + 1] = 1;
            last[i + 1] = static_cast<uint16_t>(r);
        }
        if (repeatLen >= MinMatch) {
            const uint32_t* const row = prices.String[0];
            for (int len = MinMatch; len <= repeatLen; len++)
                relax(len, row[len], r);
        }
        int shorter = MinMatch - 1;
        for (int k = 0; k < nb && shorter < room; k++) {
            int len = static_cast<int>(mine[k] >> 16);
            const int dist = static_cast<int>(mine[k] & 0xFFFF);
            if (len > room)
                len = room;
            if (dist != r) {
                const uint32_t* const row = prices.String[GetSlot(dist)];
                for (int l = shorter + 1; l <= len; l++) {
                    const uint32_t v = here + row[l];
                    if (v < cost[i + l]) {
                        cost[i + l] = v;
                        arrival[i + l] = static_cast<uint16_t>(l);
                        last[i + l] = static_cast<uint16_t>(dist);
                    }
                }
            }
            shorter = len;
        }
    }
}

// Turns the cheapest way to the span's end into forward links: cost_[i]
// becomes the start of the code after the one at a + i, on the way.
void OptimalParser::Link(int a, int b)
{
    for (int i = b - a; i > 0;) {
        const int from = i - arrival_[i];
        cost_[from] = static_cast<uint32_t>(i);
        i = from;
    }
}

// The linked parse of [a, b) cut into Huffman blocks as the coder will
// cut it: the blocks become the pricing blocks of the next parse (their
// start positions and counts, and the counts of the whole span). Returns
// the bits of the parse, extra bits and block headers included.
int64_t OptimalParser::PriceLinked(int a, int b, int lastDist)
{
    uint16_t* const symbols = chooser_.Symbols(b - a);
    if (symbols == nullptr)
        return INT64_MAX;
    int count = 0;
    int64_t extra = 0;
    for (int i = 0; i < b - a;) {
        const int next = static_cast<int>(cost_[i]);
        const int len = next - i;
        if (len == 1) {
            symbols[count++] = bytes_[a + i];
        } else {
            const int dist = last_[next];
            const int coded = dist == lastDist ? 0 : dist;
            lastDist = dist;
            const int lenSlot = GetSlot(len - MinMatch);
            const int distSlot = GetSlot(coded);
            symbols[count++] = static_cast<uint16_t>(kLiteralNb + kSlotNb * lenSlot + distSlot);
            extra += (lenSlot < kMaxLengthSlot ? SlotOf(lenSlot).Bits : 0) + SlotOf(distSlot).Bits;
        }
        i = next;
    }
    if (!chooser_.ChooseStarts(count, pricingPiece_, pricingStep_))
        return INT64_MAX;
    int64_t bits = extra;
    GuardHeap(report_, [&] {
        const int blockNb = chooser_.BlockNb();
        blockAt_.resize(static_cast<size_t>(blockNb));
        blockCounts_.resize(static_cast<size_t>(blockNb) * kLzhSymbolNb);
        for (int s = 0; s < kLzhSymbolNb; s++)
            spanCounts_[s] = 0;
        // The position of each block's first code.
        int code = 0;
        int i = 0;
        for (int k = 0; k < blockNb; k++) {
            for (; code < chooser_.BlockStart(k); code++)
                i = static_cast<int>(cost_[i]);
            blockAt_[static_cast<size_t>(k)] = i;
            int32_t* const counts = blockCounts_.data() + static_cast<size_t>(k) * kLzhSymbolNb;
            chooser_.BlockCounts(k, count, counts);
            bits += chooser_.Pricer().Price(counts) + kHufBlockHeaderBits;
            for (int s = 0; s < kLzhSymbolNb; s++)
                spanCounts_[s] += counts[s];
        }
    });
    return report_.Failed() ? INT64_MAX : bits;
}

int OptimalParser::WriteCodes(int a, int b, uint16_t* lens, uint16_t* dists, int codeNb, int* lastDist) const
{
    for (int i = 0; i < b - a;) {
        const int next = static_cast<int>(cost_[i]);
        const int len = next - i;
        lens[codeNb] = static_cast<uint16_t>(len);
        dists[codeNb] = len == 1 ? bytes_[a + i] : last_[next];
        if (len > 1)
            *lastDist = last_[next];
        codeNb++;
        i = next;
    }
    return codeNb;
}

int OptimalParser::Collect(MatchFinder& finder, const uint8_t* block, int n, uint16_t* lens, uint16_t* dists,
                           const LzhLevel& choice)
{
    if (!finder.StartMatches(block, n, choice.TreeDepth) || !Reserve(n))
        return -1;
    bytes_ = block;
    size_ = n;
    niceLength_ = choice.NiceLength;
    pricingPiece_ = choice.PricingPiece;
    pricingStep_ = choice.PricingStep;
    const int passes = choice.Passes;
    int codeNb = 0;
    int lastDist = 1;  // as the format starts every block
    for (int a = 0; a < n;) {
        const int b = GatherSpan(finder, a);
        LinkGreedy(a, b);
        int64_t best = PriceLinked(a, b, lastDist);
        int endDist = lastDist;
        int end = WriteCodes(a, b, lens, dists, codeNb, &endDist);
        for (int pass = 0; pass < passes && !report_.Failed(); pass++) {
            Weigh(a, b, lastDist);
            Link(a, b);
            const int64_t bits = PriceLinked(a, b, lastDist);
            if (bits < best) {
                best = bits;
                endDist = lastDist;
                end = WriteCodes(a, b, lens, dists, codeNb, &endDist);
            }
        }
        codeNb = end;
        lastDist = endDist;
        a = b;
    }
    finder.EndProgress();
    return report_.Failed() ? -1 : codeNb;
}
