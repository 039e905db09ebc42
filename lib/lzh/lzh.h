// SPDX-License-Identifier: MIT
// The LZH method: an LZ77 parse coded with Huffman tables in blocks.
// One encoder or decoder per coder context; each keeps its tables from one
// block to the next, and nothing of one block reaches the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "entropy/huffman.h"
#include "entropy/huffman_blocks.h"
#include "foundation/bit_reader.h"
#include "foundation/bit_writer.h"
#include "foundation/level.h"
#include "foundation/report.h"
#include "lzh/lz77_optimal.h"
#include "lzh/lz77_parse.h"
#include "lzh/lzh_blocks.h"
#include "lzh/lzh_level.h"

// What a container may know of LZH data without decoding it.
struct LzhFacts {
    // Any block a container can describe.
    static constexpr int kMaxBlock = 0x7FFFFFFF;
    // The working memory of a coder for a block of n bytes: up to the
    // default level its tables are small and not charged; above it, the
    // encoder's choice of Huffman blocks and, at the highest levels, its
    // cost parse charge theirs.
    static constexpr uint64_t CoderShare(int n, bool encoding, int level = kDefaultLevel)
    {
        if (!encoding)
            return 0;
        const LzhLevel& choice = LzhLevelOf(level);
        const uint64_t blocks = choice.CostBlocks ? LzhBlockChooser::WorkBytes(n) : 0;
        return blocks + (choice.Parse == LzhParseKind::kOptimal ? OptimalParser::WorkBytes(n) : 0);
    }
    // Whether `first`, the first 64 bits of a block's data (most significant
    // first), can start it as the encoder writes it: with a Huffman block's
    // flag.
    static constexpr bool MayStart(uint64_t first) { return first >> 63 == 1; }
    // The codes of a Huffman block as the encoder first cuts them.
    static constexpr int kCodesPerFirstCut = 1024;
    // The most bits the data of a block of n bytes takes, whatever the data
    // and however the Huffman blocks merge (a merge is made only when it
    // saves bits). There is a code per byte at most; the Huffman code of a
    // block is no longer than a fixed one of 9 bits per literal and 9 bits
    // per byte of a string, less its extra bits, whose Kraft sum is below 1.
    // Each block of the first cut adds its 17 header bits and its table: 10
    // bits for the last symbol, 121 for the code of the run symbols, and at
    // most 5 bits per symbol of the 800, a run symbol (no longer than a
    // fixed 5-bit code of the 29) with its extra bits taking no more than
    // 5 bits per symbol it covers. Then the end bit.
    static constexpr uint64_t MaxDataBits(uint64_t n)
    {
        constexpr uint64_t kBlockBits = 17 + 10 + 121 + 5 * 800;
        return 9 * n + (n + kCodesPerFirstCut - 1) / kCodesPerFirstCut * kBlockBits + 1;
    }
};

class LzhEncoder {
public:
    explicit LzhEncoder(Report& report);
    ~LzhEncoder();
    LzhEncoder(const LzhEncoder&) = delete;
    LzhEncoder& operator=(const LzhEncoder&) = delete;

    // Codes block[0..n) onto `out` (not byte-aligned), as `level` says
    // (lzh_level.h); the default level is the format's own encoder. With
    // `mergeBlocks` neighbouring Huffman blocks merge while that saves bits
    // (above the default the blocks are chosen by cost whatever it says).
    // Verbose lines go to the report. False when the report has failed
    // (memory, or the memory limit).
    bool Encode(BitWriter& out, const uint8_t* block, int n, bool mergeBlocks, int level = kDefaultLevel);

    // For tests: whether the last parse turned to the tree match finder.
    bool UsedTrees() const { return finder_.UsedTrees(); }

private:
    bool ReserveCodes(int n);
    int Parse(const uint8_t* block, int n, const LzhLevel& choice);
    void PrintStatistics() const;
    void CodeDistances();
    bool CutIntoBlocks(bool price);
    bool ChooseBlocks(const LzhLevel& choice);
    void PutCode(BitWriter& out, int i);
    void WriteBlocks(BitWriter& out);

    Report& report_;
    MatchFinder finder_;
    std::unique_ptr<OptimalParser> optimal_;    // made for the levels that use it
    std::unique_ptr<LzhBlockChooser> chooser_;  // likewise
    HufContext huf_;
    HufBlockList blocks_;
    HufTable table_{};
    uint16_t* lenArray_ = nullptr;   // per code: 1 for a literal, else the length
    uint16_t* distArray_ = nullptr;  // per code: the byte, else the distance
    size_t codeCapacity_ = 0;        // codes the two arrays hold
    int codeNb_ = 0;
};

class LzhDecoder {
public:
    explicit LzhDecoder(Report& report);
    ~LzhDecoder();
    LzhDecoder(const LzhDecoder&) = delete;
    LzhDecoder& operator=(const LzhDecoder&) = delete;

    // Decodes one block of at most n bytes from `in` into block[0..n).
    // Returns the number of bytes the data made: n for sound data, fewer
    // when the data ends early (the rest of the block is left as it was).
    // -1 when the report has failed (input cut short, a code that is none,
    // memory). Untrusted input: strings reaching before the block read as
    // zeros, bytes past its end are dropped.
    int Decode(BitReader& in, uint8_t* block, int n);

private:
    Report& report_;
    HufContext huf_;
    HufTable table_{};
};
