// SPDX-License-Identifier: MIT
// The BWT method: block sorting, move-to-front, zero-run coding and Huffman
// blocks. One encoder or decoder per coder context; each keeps its working
// memory from one block to the next, and nothing of one block reaches the
// next.
#pragma once

#include <cstdint>

#include "bwt/block_sort.h"
#include "bwt/symbol_blocks.h"
#include "bwt/symbol_plan.h"
#include "bwt/work_memory.h"
#include "entropy/huffman.h"
#include "entropy/huffman_blocks.h"
#include "foundation/bit_reader.h"
#include "foundation/bit_writer.h"
#include "foundation/level.h"
#include "foundation/report.h"

// What a container may know of BWT data without decoding it.
struct BwtFacts {
    // The rotation index travels in 25 bits, so a block holds at most 2^25
    // bytes.
    static constexpr int kMaxBlock = 1 << 25;
    // The working memory of a coder for a block of n bytes: the rotation
    // sort's arrays, or the inverse's, in huge pages.
    static constexpr uint64_t CoderShare(int n, bool encoding)
    {
        const auto bytes = static_cast<uint64_t>(n);
        return encoding ? 24 * bytes + (8 << 20) : 6 * bytes + (8 << 20);
    }
    // Whether `first`, the first 64 bits of the data of a block of 2 MiB
    // (most significant first), can start it as the encoder writes it: the
    // index is below 2^21, so its top 4 bits of 25 are zero. In the block
    // list layout the symbols' fields follow as 39 zero bits. In the
    // selector layout (higher levels only) the 25 bits of the symbol count
    // minus 1 follow (at most 2^21 symbols), then the top 14 bits of the
    // group size minus 1, which is the size of one of the group counts the
    // encoder cuts into.
    static constexpr bool MayStart(uint64_t first)
    {
        if (first >> 60 != 0)
            return false;
        const uint64_t fields = first & ((uint64_t{1} << 39) - 1);
        if (fields == 0)
            return true;
        const uint64_t countLess1 = fields >> 14;
        if (countLess1 >> 21 != 0)
            return false;
        const int count = static_cast<int>(countLess1) + 1;
        const uint64_t sizeTop = fields & 0x3FFF;
        for (const int groups : kSelectorGroupCounts) {
            if (static_cast<uint64_t>(SelectorGroupSize(count, groups) - 1) >> 2 == sizeTop)
                return true;
        }
        return false;
    }
    // The encoder turns the block in place (and back when done).
    static constexpr bool kChangesBlock = true;
    // The most bits the data of a block of n bytes takes: the 25-bit index
    // and the symbol list, which holds a symbol per byte at most (a run of
    // r zeros takes fewer than r).
    static constexpr uint64_t MaxDataBits(uint64_t n) { return 25 + MaxSymbolListBits(n); }
};

class BwtEncoder {
public:
    explicit BwtEncoder(Report& report);
    BwtEncoder(const BwtEncoder&) = delete;
    BwtEncoder& operator=(const BwtEncoder&) = delete;

    // Codes block[0..n) onto `out` (not byte-aligned); the block is turned
    // in place and back while it is sorted. Up to kDefaultLevel, with
    // `mergeBlocks` neighbouring Huffman blocks merge while that saves bits;
    // above it the blocks are chosen by cost (symbol_plan.h) and
    // `mergeBlocks` changes nothing. False when the report has failed
    // (memory, or a block longer than BwtFacts::kMaxBlock).
    bool Encode(BitWriter& out, uint8_t* block, int n, bool mergeBlocks, int level = kDefaultLevel);

private:
    Report& report_;
    WorkMemory work_;
    BlockSorter sorter_;
    HufContext huf_;
    HufBlockList blocks_;
};

class BwtDecoder {
public:
    explicit BwtDecoder(Report& report);
    BwtDecoder(const BwtDecoder&) = delete;
    BwtDecoder& operator=(const BwtDecoder&) = delete;

    // Decodes one block of n bytes from `in` into block[0..n). Returns n, or
    // 0 when the data names a rotation past the block (nothing can be
    // rebuilt then); -1 when the report has failed. `notice`, when given,
    // learns where the data ends before the sort is undone, the longest part
    // of the work. Untrusted input.
    int Decode(BitReader& in, uint8_t* block, int n, const DataEndNotice* notice = nullptr);

private:
    Report& report_;
    WorkMemory work_;
    BlockSorter sorter_;
    HufContext huf_;
};
