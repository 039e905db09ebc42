// SPDX-License-Identifier: MIT
// BitWriter: the bits of coded data, most significant bit first, packed
// across bytes, with plain bytes and big-endian words between them.
//
// A writer either keeps everything in memory (the bits of one block, to be
// joined to others), or passes whole bytes on to a sink as its buffer fills
// (a stream, a file). PutBits may start anywhere; the byte-level operations
// only on a byte boundary, after AlignToByte.
//
//   w.PutBits(3, 5); w.PutBits(5, 1);   -> the byte 0xA1
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

class BitWriter {
public:
    // Takes `size` bytes; false when they could not be written.
    using Sink = bool (*)(void* user, const uint8_t* data, size_t size);

    BitWriter() = default;  // in memory
    BitWriter(Sink sink, void* user) : sink_(sink), user_(user) {}
    ~BitWriter();
    BitWriter(const BitWriter&) = delete;
    BitWriter& operator=(const BitWriter&) = delete;
    BitWriter(BitWriter&& other) noexcept;
    BitWriter& operator=(BitWriter&& other) noexcept;

    // 0 <= n <= 25, value below 2^n.
    inline void PutBits(int n, uint32_t value);
    inline void PutBit(int bit) { PutBits(1, static_cast<uint32_t>(bit)); }

    // Pads the current byte with zero bits.
    void AlignToByte();
    bool Aligned() const { return count_ % 8 == 0; }

    // Byte level, on a byte boundary only. Words and longs are big-endian.
    void PutByte(int c);
    void PutWord(int v);
    void PutLong(uint32_t v);
    void PutBytes(const void* data, size_t size);

    // Appends the bits `other` holds (an in-memory writer), from wherever
    // this one stands: blocks coded apart are joined at bit offsets.
    void AppendBits(const BitWriter& other);

    // Bits written since the start (or the last Clear).
    uint64_t BitCount() const { return (flushed_ + pos_) * 8 + static_cast<uint64_t>(count_); }

    // In memory: the whole bytes so far, and the pending bits of the last
    // partial byte (left-aligned in PendingByte, PendingBits of them).
    const uint8_t* Data() const { return buffer_; }
    size_t WholeBytes() const { return pos_ + static_cast<size_t>(count_ / 8); }
    // Moves the whole pending bytes into the buffer, leaving under 8 bits.
    void SettleBytes();
    int PendingBits() const { return count_; }
    uint8_t PendingByte() const { return static_cast<uint8_t>(acc_ >> 56); }
    // Forgets every byte and bit, keeping the buffer.
    void Clear();

    // Passes every whole byte on to the sink. False when the sink has
    // failed at any time; bytes after a failure are dropped.
    bool Flush();
    bool Failed() const { return failed_; }
    // The failure was the heap's, not the sink's.
    bool OutOfMemory() const { return noMemory_; }

private:
    // Writes the top 32 bits of the accumulator and shifts them out.
    inline void PutWord();
    void MakeRoom(size_t bytes);
    void PassOn();

    Sink sink_ = nullptr;
    void* user_ = nullptr;
    uint8_t* buffer_ = nullptr;
    size_t pos_ = 0;       // whole bytes in the buffer
    size_t capacity_ = 0;  // its size
    size_t flushed_ = 0;   // bytes already passed to the sink
    uint64_t acc_ = 0;     // pending bits, left-aligned at bit 63
    int count_ = 0;        // pending bits: at most 31 between calls
    bool failed_ = false;
    bool noMemory_ = false;
    uint8_t spill_[64];  // where bytes go once the heap has refused
};

inline void BitWriter::PutBits(int n, uint32_t value)
{
    assert(n >= 0 && n <= 25 && (n == 25 || value >> n == 0));
    // Shifting by 63 - n - count and then by 1 is defined for n = 0 too.
    acc_ |= (static_cast<uint64_t>(value) << 1) << (63 - n - count_);
    count_ += n;
    if (count_ >= 32) {
        PutWord();
        count_ -= 32;
    }
}

inline void BitWriter::PutWord()
{
    if (capacity_ - pos_ < 4)
        MakeRoom(4);
    const uint32_t word = __builtin_bswap32(static_cast<uint32_t>(acc_ >> 32));
    memcpy(buffer_ + pos_, &word, 4);
    pos_ += 4;
    acc_ <<= 32;
}
