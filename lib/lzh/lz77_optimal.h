// SPDX-License-Identifier: MIT
// The cheapest LZ77 parse of a block, by the prices of the Huffman codes that
// will code it: for the highest levels of the LZH method.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/report.h"
#include "lzh/lz77_parse.h"
#include "lzh/lzh_blocks.h"
#include "lzh/lzh_level.h"
#include "lzh/lzh_slots.h"

class OptimalParser {
public:
    explicit OptimalParser(Report& report) : report_(report) {}
    ~OptimalParser();
    OptimalParser(const OptimalParser&) = delete;
    OptimalParser& operator=(const OptimalParser&) = delete;

    // Parses block[0..n) into codes as MatchFinder::CollectStrings does
    // (same arrays, same progress line), choosing among the strings the
    // finder reports the parse that costs fewest bits, choice.Passes times
    // after the greedy parse, each time priced with the code lengths of the
    // Huffman blocks of the parse before; the parse that costs least is
    // kept. Returns the number of codes, or -1 when the report has failed
    // (memory, or the memory limit).
    int Collect(MatchFinder& finder, const uint8_t* block, int n, uint16_t* lens, uint16_t* dists,
                const LzhLevel& choice);

    // The working memory that Collect charges for a block of n bytes.
    static constexpr uint64_t WorkBytes(int n) { return AreaBytes(n) + LzhBlockChooser::WorkBytes(Positions(n)); }

private:
    // The block is parsed span by span: the strings of one span are found
    // and kept, then weighed. A span ends early when the kept strings fill
    // their room, and reaches past kSpan to the end of a long string.
    static constexpr int kSpan = 1 << 18;
    static constexpr int kSpanSlack = MaxMatch + 1;
    static constexpr int kPairCapacity = 1 << 20;  // four a position, for small blocks
    // Per position: its pair count, the cost of reaching it, the length
    // of the code that does, and the last string's distance on that way.
    static constexpr int kBytesPerPosition = 1 + 4 + 2 + 2;
    static constexpr int Positions(int n) { return (n < kSpan ? n : kSpan) + kSpanSlack; }
    static constexpr int PairCapacity(int n)
    {
        return 4 * Positions(n) < kPairCapacity ? 4 * Positions(n) : kPairCapacity;
    }
    static constexpr uint64_t AreaBytes(int n)
    {
        return static_cast<uint64_t>(Positions(n)) * kBytesPerPosition +
            uint64_t{sizeof(uint32_t)} * static_cast<uint64_t>(PairCapacity(n));
    }
    // Bits are priced in sixteenths.
    static constexpr int kScale = 16;
    // The pair count of a position inside a string of niceLength or more:
    // no code starts there.
    static constexpr uint8_t kPassed = 0xFF;

    // What each code costs, extra bits included.
    struct Prices {
        uint32_t Literal[kLiteralNb];
        uint32_t String[kSlotNb][MaxMatch + 1];  // by distance slot, then length
    };

    bool Reserve(int n);
    int GatherSpan(MatchFinder& finder, int a);
    void LinkGreedy(int a, int b);
    void SetPrices(const int32_t* counts, const int32_t* all);
    void Weigh(int a, int b, int lastDist);
    void Link(int a, int b);
    int64_t PriceLinked(int a, int b, int lastDist);
    int WriteCodes(int a, int b, uint16_t* lens, uint16_t* dists, int codeNb, int* lastDist) const;

    Report& report_;
    const uint8_t* bytes_ = nullptr;
    int size_ = 0;
    int niceLength_ = MaxMatch;
    int pricingPiece_ = 1024;
    int pricingStep_ = 0;
    int capacity_ = 0;      // positions the arrays hold
    int pairCapacity_ = 0;  // and pairs
    size_t charged_ = 0;  // bytes taken, charged to the report's budget
    void* area_ = nullptr;
    uint8_t* pairNb_ = nullptr;    // per position of the span: its pairs, or kPassed
    uint32_t* pairs_ = nullptr;    // the pairs of the span, position by position
    uint32_t* cost_ = nullptr;     // cheapest cost of reaching the position; then
                                   // the parse's next code start
    uint16_t* arrival_ = nullptr;  // length of the code that reaches it (1: literal)
    uint16_t* last_ = nullptr;     // the last string's distance on that way
    Prices prices_{};
    LzhBlockChooser chooser_{report_};
    std::vector<int> blockAt_;            // where each pricing block starts, in the span
    std::vector<int32_t> blockCounts_;    // its symbol counts, kLzhSymbolNb a block
    int32_t spanCounts_[kLzhSymbolNb]{};  // of the whole span
};
