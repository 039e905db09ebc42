// SPDX-License-Identifier: MIT
// One block of the crunched stream, framed: the block flag, its length,
// the method data, the delta distance (not for STORE) and the checksum.
//
//   1 N:25 data delta:3 crc:32
//
// Shared by the stream's one-thread writer and reader and by the crews that
// code and decode blocks on several threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block/block_coder.h"
#include "foundation/bit_reader.h"
#include "foundation/bit_writer.h"
#include "foundation/report.h"

// Codes one block with the per-block verbose lines. `block` is filtered in
// place with the delta distance `delta` (chosen by the writer; STORE has
// none). False when the report has failed.
bool EncodeStreamBlock(BlockEncoder& coder, Report& report, BitWriter& out, uint8_t* block, int n,
                       const BlockSettings& settings, int delta);

// The checks after bits went to a stream's sink: the heap's refusal, or the
// sink's, as the report's failure.
bool CheckStreamSink(Report& report, BitWriter& out);

// A block's buffer, grown as blocks need it and kept for the next ones,
// charged to the budget of the report that asked for it.
class BlockBuffer {
public:
    BlockBuffer() = default;
    ~BlockBuffer();
    BlockBuffer(const BlockBuffer&) = delete;
    BlockBuffer& operator=(const BlockBuffer&) = delete;

    // Room for n bytes; false when the report has failed.
    bool Reserve(Report& report, int n);
    uint8_t* Data() const { return data_; }

private:
    void Free();

    uint8_t* data_ = nullptr;
    size_t capacity_ = 0;
    MemoryBudget* budget_ = nullptr;
};

// The outcome of reading one block.
enum class BlockStep {
    kBlock,   // a block was decoded (it may have been damaged)
    kEnd,     // the end bit: the stream is complete
    kFailed,  // the report has failed
};

// A decoded block: its bytes, the length it claims, and whether it was
// reported as damaged.
struct DecodedBlock {
    const uint8_t* Data = nullptr;
    size_t Size = 0;
    size_t Length = 0;
    bool Damaged = false;
};

// Reads the next block of a stream of `method` (or its end bit) into
// `buffer`, with the per-block verbose lines. A block whose checksum
// differs, or whose data makes fewer bytes than its length, is reported
// with an error line and handed out as it came out (a short one with the
// bytes made only), marked damaged. `notice`, when given, learns where the
// method data ends as soon as the coder knows.
BlockStep DecodeStreamBlock(BlockDecoder& coder, Report& report, BitReader& in, int method, BlockBuffer& buffer,
                            DecodedBlock* block, const DataEndNotice* notice = nullptr);

// The delta distance travels in 3 bits.
constexpr int kMaxStreamDelta = 7;

// The bits that follow a block's method data: the delta distance (but for
// STORE) and the checksum.
constexpr int TrailerBits(int method)
{
    return (method == kStore ? 0 : 3) + 32;
}

// The most bytes a crunched stream of n bytes of input takes with `method`,
// whatever the data and the settings: its header, its blocks of up to
// MaxBlockSize bytes each at their costliest, the end bit and the padding.
// UINT64_MAX when that does not fit; 0 for an unknown method.
uint64_t MaxStreamBytes(int method, uint64_t n);

// The pattern every full block starts with: the block flag, then the length
// MaxBlockSize in 25 bits. A reader of several blocks at once looks for it
// to find where blocks may start before it has decoded the ones before.
constexpr int kFullBlockBits = 26;
constexpr uint32_t kFullBlockPattern = (uint32_t{1} << 25) | static_cast<uint32_t>(MaxBlockSize);

// The bytes from a place's byte on that tell whether a full block may start
// there: the pattern and the method's first bits, at any bit of the byte.
constexpr size_t kFullBlockCheckBytes = 13;

// Whether a full block may start at bit `start` of a stream of `method`:
// the pattern, then the method's first bits (PPM's order as the stream's
// first block names it). `bytes` holds the kFullBlockCheckBytes bytes from
// byte start / 8 on; missing ones (at the input's end) read as zeros.
bool MayStartFullBlockAt(const uint8_t* bytes, uint64_t start, int method, int order);

// The order the first block of a stream names (see DataOrder), from its
// first 4 bytes (the block's flag and length come first).
int FirstBlockOrder(int method, const uint8_t* head);

// Whether the bits before bit `start` look like the end of a block as this
// system writes it, for a reader that must guess which of the places found
// are blocks' starts: the method's last bits (when they tell anything, see
// EndZeroBits), then the delta distance and the checksum. `bytes` holds the 8 bytes from byte (start - kBlockEndBits)
// / 8 on.
constexpr uint64_t kBlockEndBits = 51;
bool EndsLikeBlockAt(const uint8_t* bytes, uint64_t start, int method);
