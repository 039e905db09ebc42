// SPDX-License-Identifier: MIT
#include "framing/stream_block.h"

#include <cstdlib>

#include "block/checksum.h"
#include "foundation/memory.h"

// Writes and reads the framed blocks of a stream and judges, from a few raw bytes, where a block
// may start or end. Encoding and decoding mirror each other: the checksum is taken over the
// unfiltered bytes, so the writer computes it before the delta filter and the reader checks it
// after undoing the filter. Decoded bytes stay in the caller's BlockBuffer, and a DecodedBlock
// only points into it, so its Data holds until that buffer is next reserved or destroyed.
bool EncodeStreamBlock(BlockEncoder& coder, Report& report, BitWriter& out, uint8_t* block, int n,
                       const BlockSettings& settings, int delta)
{
    const bool verbose = report.Verbose() > 1;
    if (verbose)
        report.Print("N = %d\n", n);
    out.PutBit(1);
    out.PutBits(25, static_cast<uint32_t>(n));
    // Must come before DeltaEncode, which overwrites the block in place.
    const uint32_t crc = ComputeCRC(block, static_cast<size_t>(n));
    if (verbose)
        report.Print("CRC = 0x%08X\n", crc);
    const bool filtered = settings.Method != kStore;
    if (filtered) {
        if (verbose)
            report.Print("Delta = %d\n", delta);
        if (delta != 0)
            DeltaEncode(block, static_cast<size_t>(n), delta);
    }
    if (!coder.EncodeBlock(out, block, n, settings))
        return false;
    if (filtered)
        out.PutBits(3, static_cast<uint32_t>(delta));
    out.PutBits(16, crc >> 16);
    out.PutBits(16, crc & 0xFFFF);
    return true;
}

bool CheckStreamSink(Report& report, BitWriter& out)
{
    // Tested first, so when both conditions hold the heap's refusal is the one reported.
    if (out.OutOfMemory())
        return report.Fail(Status::kNoMemory, "Malloc(%d): malloc() = NULL", 1 << 16);
    if (out.Failed())
        return report.Fail(Status::kWriteFailed, "write error on the output");
    return true;
}

BlockBuffer::~BlockBuffer()
{
    Free();
}

void BlockBuffer::Free()
{
    free(data_);
    // Needs the old capacity_, so the charge goes back before the fields are cleared.
    if (data_ != nullptr && budget_ != nullptr)
        budget_->Give(capacity_);
    data_ = nullptr;
    capacity_ = 0;
}

// The buffer of an empty block is noted once, as it always was:
// Allocate does when there is no buffer yet.
bool BlockBuffer::Reserve(Report& report, int n)
{
    if (n == 0 && data_ != nullptr)
        report.Notice("Malloc(0)");
    // The null test matters for n = 0: a fresh buffer has capacity 0, which would otherwise count
    // as enough with nothing allocated.
    if (capacity_ >= static_cast<size_t>(n) && data_ != nullptr)
        return true;
    // The old buffer goes first, so its bytes and charge are not held beside the new ones. Its
    // contents are lost, and a failed allocation leaves the buffer empty.
    Free();
    data_ = static_cast<uint8_t*>(Allocate(report, static_cast<size_t>(n), "Cruncher block"));
    if (data_ == nullptr)
        return false;
    capacity_ = static_cast<size_t>(n);
    // Kept because a later call may bring another report, while the charge must return to the
    // budget that bore it.
    budget_ = report.Budget();
    return true;
}

BlockStep DecodeStreamBlock(BlockDecoder& coder, Report& report, BitReader& in, int method, BlockBuffer& buffer,
                            DecodedBlock* block, const DataEndNotice* notice)
{
    const int flag = in.GetBit();
    // Checked before the flag is used, so that a failed read is not taken for the end bit.
    if (report.Failed())
        return BlockStep::kFailed;
    if (flag == 0)
        return BlockStep::kEnd;
    const int n = static_cast<int>(in.GetBits(25));
    if (report.Failed())
        return BlockStep::kFailed;
    block->Length = static_cast<size_t>(n);
    const bool verbose = report.Verbose() > 1;
    if (verbose)
        report.Print("N = %d\n", n);
    if (!buffer.Reserve(report, n))
        return BlockStep::kFailed;
    uint8_t* const data = buffer.Data();
    const int made = coder.DecodeBlock(in, method, data, n, notice);
    if (made < 0)
        return BlockStep::kFailed;
    if (method != kStore) {
        const int delta = static_cast<int>(in.GetBits(3));
        if (report.Failed())
            return BlockStep::kFailed;
        if (verbose)
            report.Print("Delta = %d\n", delta);
        // Only the bytes made are unfiltered; the rest of the buffer holds nothing decoded.
        if (delta != 0)
            DeltaDecode(data, static_cast<size_t>(made), delta);
    }
    // Read in its own statement because the operands of | have no fixed order of evaluation.
    const uint32_t high = in.GetBits(16);
    const uint32_t stored = (high << 16) | in.GetBits(16);
    if (report.Failed())
        return BlockStep::kFailed;
    if (verbose)
        report.Print("CRC = 0x%08X\n", stored);
    // Damaged until the checksum matches. The trailer has been read by now, so the caller can go
    // on to the next block either way.
    block->Damaged = true;
    if (made < n) {
        // Data that ends early makes no bytes that could pass for the rest:
        // only what it made goes out.
        report.Error("Block of %d bytes ends %d bytes short", n, n - made);
    } else if (const uint32_t computed = ComputeCRC(data, static_cast<size_t>(n)); stored != computed) {
        report.Error("Bad CRC (0x%08X exp 0x%08X found)", stored, computed);
    } else {
        block->Damaged = false;
    }
    block->Data = data;
    block->Size = static_cast<size_t>(made);
    return BlockStep::kBlock;
}

namespace {

// n <= 57 bits from bit `at` of `bytes`.
uint64_t BitsOf(const uint8_t* bytes, uint64_t at, int n)
{
    uint64_t word = 0;
    for (uint64_t i = 0; i < 8; i++)
        word = word << 8 | bytes[at / 8 + i];
    // The left shift drops the bits before `at`, up to 7 of them, hence the limit of 57. For at =
    // 13 and n = 26 the load starts at byte 1, then shifts left 5 and right 38.
    return word << (at % 8) >> (64 - n);
}

}  // namespace

uint64_t MaxStreamBytes(int method, uint64_t n)
{
    if (MaxDataBits(method, 0) == 0)
        return 0;
    // A block is its flag and length, its data and trailer: whole bytes
    // each, rounded up, so that the blocks' bytes can be added up.
    const auto trailer = static_cast<uint64_t>(TrailerBits(method));
    const auto blockBytes = [method, trailer](uint64_t size) { return (26 + MaxDataBits(method, size) + trailer + 7) / 8; };
    const uint64_t full = n / MaxBlockSize;
    const uint64_t rest = n % MaxBlockSize;
    const uint64_t perFull = blockBytes(MaxBlockSize);
    // The header's 4 bytes, the end bit and its padding.
    const uint64_t around = 4 + 1 + (rest > 0 ? blockBytes(rest) : 0);
    // Divides instead of multiplying, so the test itself cannot overflow.
    if (full > (UINT64_MAX - around) / perFull)
        return UINT64_MAX;
    return full * perFull + around;
}

bool MayStartFullBlockAt(const uint8_t* bytes, uint64_t start, int method, int order)
{
    // BitsOf loads 8 bytes whatever n is. At bit offset 7 the last load below starts at bit 90, in
    // byte 11, and runs to byte 18, past the 13 given.
    uint8_t padded[kFullBlockCheckBytes + 8] = {};
    for (size_t i = 0; i < kFullBlockCheckBytes; i++)
        padded[i] = bytes[i];
    const uint64_t at = start % 8;
    if (BitsOf(padded, at, kFullBlockBits) != kFullBlockPattern)
        return false;
    // The 64 bits after the flag and the length.
    const uint64_t after = BitsOf(padded, at + kFullBlockBits, 57) << 7 | BitsOf(padded, at + kFullBlockBits + 57, 7);
    return MayStartFullBlock(method, after, order);
}

int FirstBlockOrder(int method, const uint8_t* head)
{
    // The 6 bits of the head after the flag and the length.
    const uint32_t word = uint32_t{head[0]} << 24 | uint32_t{head[1]} << 16 | uint32_t{head[2]} << 8 | head[3];
    // Shifting by 58 pushes the flag and length out and leaves the 6 bits at the top of the word.
    return DataOrder(method, uint64_t{word} << (64 - (32 - kFullBlockBits)));
}

bool EndsLikeBlockAt(const uint8_t* bytes, uint64_t start, int method)
{
    const int zeros = EndZeroBits(method);
    // Nothing to test, so every place passes; BitsOf could not take n = 0 either, as it would
    // shift by 64.
    if (zeros == 0)
        return true;
    // `start` must be at least kBlockEndBits, since the subtraction is unsigned.
    const uint64_t first = start - kBlockEndBits;
    return BitsOf(bytes, first % 8, zeros) == 0;
}
