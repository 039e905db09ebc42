// The BWT method: block sorting, move-to-front, zero-run coding and Huffman
// blocks. One encoder or decoder per coder context; each keeps its working
// memory from one block to the next, and nothing of one block reaches the
// next.
#pragma once

#include <cstdint>

#include "bwt/block_sort.h"
#include "bwt/work_memory.h"
#include "entropy/huffman.h"
#include "entropy/huffman_blocks.h"
#include "foundation/bit_reader.h"
#include "foundation/bit_writer.h"
#include "foundation/report.h"

// The rotation index travels in 25 bits, so a block holds at most 2^25 bytes.
constexpr int kMaxBWTBlock = 1 << 25;

class BwtEncoder {
public:
    explicit BwtEncoder(Report& report);
    BwtEncoder(const BwtEncoder&) = delete;
    BwtEncoder& operator=(const BwtEncoder&) = delete;

    // Codes block[0..n) onto `out` (not byte-aligned); the block is turned
    // in place and back while it is sorted. With `mergeBlocks` neighbouring
    // Huffman blocks merge while that saves bits. False when the report has
    // failed (memory, or a block longer than kMaxBWTBlock).
    bool BWTEncode(BitWriter& out, uint8_t* block, int n, bool mergeBlocks);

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
    // rebuilt then); -1 when the report has failed. Untrusted input.
    int BWTDecode(BitReader& in, uint8_t* block, int n, const DataEndNotice* notice = nullptr);

private:
    Report& report_;
    WorkMemory work_;
    BlockSorter sorter_;
    HufContext huf_;
};
