// SPDX-License-Identifier: MIT
// BitReader: reads back what a BitWriter wrote, from memory or from a
// source that hands over bytes as they are needed.
//
// Bits come most significant first. Reading past the end of the input never
// stops the program: the missing bits read as zeros, and the reader fails
// the Report it serves with "<function>: unexpected EOF in input stream",
// naming the first read that ran out. Decoders test the Report and return.
//
// Call order: bit reads (GetBit, GetBits, PeekBits/SkipBits) anywhere;
// AlignToByte before byte-level reads (GetByte, GetBytes), which do not
// fail at the end but return short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/report.h"

// Told where a block's method data ends (a bit position of the reader) as
// soon as the decoder knows: BWT knows before it undoes the sort, the
// longest part of its work, so that a reader of several blocks can go on
// with the next one. Not told when the data is damaged.
struct DataEndNotice {
    void (*Notify)(void* user, uint64_t bitPosition);
    void* User;
};

class BitReader {
public:
    // Places up to `capacity` bytes at `buffer`: the number placed, 0 at
    // the end of the input, -1 after a read error.
    using Source = long (*)(void* user, uint8_t* buffer, size_t capacity);

    // Reads `size` bytes at `data`, which the caller keeps alive.
    BitReader(const uint8_t* data, size_t size, Report* report);
    // Reads from `source`.
    BitReader(Source source, void* user, Report* report);
    ~BitReader();
    BitReader(const BitReader&) = delete;
    BitReader& operator=(const BitReader&) = delete;

    // 1 <= n <= 25.
    inline uint32_t GetBits(int n);
    inline int GetBit();

    // Tops the bit buffer up to 57 bits or more, as far as the input goes.
    inline void Fill();
    // The next n bits, 1 <= n <= 32, without consuming them: bits past the
    // end read as zeros and are no failure.
    inline uint32_t PeekBits(int n);
    // Consumes n bits made available by a PeekBits; past the end it fails
    // as a read by `function` ("GetBit()", "GetBits()").
    inline void SkipBits(int n, const char* function);
    int BitsAvailable() const { return count_; }
    // Bytes at hand not yet loaded into the bit buffer.
    size_t BufferedBytes() const { return static_cast<size_t>(end_ - ip_); }
    // Where those bytes start: after AlignToByte, the input read from the
    // source and not consumed, for a caller that reads on after the data.
    const uint8_t* BufferedData() const { return ip_; }
    // 0 <= n <= 25 bits (none for 0); past the end it fails as a read by
    // `function`. For a decoder whose read of n bits stands for n reads.
    inline uint32_t GetBitRun(int n, const char* function);

    // Drops the rest of the current byte and gives back the whole bytes
    // read ahead: the next byte-level read starts at the byte after the
    // last bit consumed.
    void AlignToByte();
    // Byte level, after AlignToByte. -1 at the end.
    int GetByte();
    // Short only at the end of the input.
    size_t GetBytes(void* out, size_t size);

    // A byte-level read met the end of the input.
    bool AtEnd() const { return atEnd_; }
    // Some read ran past the end, or the source failed.
    bool Failed() const { return failedIn_ != nullptr; }
    const char* FailedIn() const { return failedIn_; }
    bool SourceFailed() const { return sourceFailed_; }
    // Bits consumed since the start.
    uint64_t BitPosition() const { return (base_ + static_cast<uint64_t>(ip_ - buffer_)) * 8 - static_cast<uint64_t>(count_); }

    // ---- The bit buffer, for decoders that keep it in locals in a hot
    // loop: load it, work on it, store it back. ----
    uint64_t Acc() const { return acc_; }
    void SetAcc(uint64_t acc, int count)
    {
        acc_ = acc;
        count_ = count;
    }
    // Reports a read by `function` that ran out of input; zero bits follow.
    void Overrun(const char* function);

private:
    void FillSlow();
    bool Refill();

    const uint8_t* ip_ = nullptr;      // next byte to load into the bit buffer
    const uint8_t* end_ = nullptr;     // end of the bytes at hand
    uint64_t acc_ = 0;                 // bits read ahead, left-aligned at bit 63
    int count_ = 0;                    // how many of them are valid
    const uint8_t* buffer_ = nullptr;  // start of the bytes at hand
    uint64_t base_ = 0;                // input offset of buffer_[0]
    Source source_ = nullptr;
    void* user_ = nullptr;
    uint8_t* owned_ = nullptr;  // the buffer a source fills
    bool sourceDone_ = true;    // no more bytes will come
    bool sourceFailed_ = false;
    bool atEnd_ = false;
    const char* failedIn_ = nullptr;
    Report* report_ = nullptr;
};

inline void BitReader::Fill()
{
    if (end_ - ip_ >= 8) {
        // Eight bytes at once: the bytes not taken whole are loaded again
        // next time, into the same places.
        uint64_t word;
        memcpy(&word, ip_, 8);
        acc_ |= __builtin_bswap64(word) >> count_;
        ip_ += (63 - count_) >> 3;
        count_ |= 56;
        return;
    }
    FillSlow();
}

inline uint32_t BitReader::GetBits(int n)
{
    if (count_ < n) {
        Fill();
        if (count_ < n)
            Overrun("GetBits()");
    }
    const auto value = static_cast<uint32_t>(acc_ >> (64 - n));
    acc_ <<= n;
    count_ -= n;
    return value;
}

inline int BitReader::GetBit()
{
    if (count_ == 0) {
        Fill();
        if (count_ == 0)
            Overrun("GetBit()");
    }
    const int bit = static_cast<int>(acc_ >> 63);
    acc_ <<= 1;
    count_--;
    return bit;
}

inline uint32_t BitReader::GetBitRun(int n, const char* function)
{
    if (count_ < n) {
        Fill();
        if (count_ < n)
            Overrun(function);
    }
    // Shifting by 63 - n and then by 1 is defined for n = 0 as well.
    const auto value = static_cast<uint32_t>((acc_ >> 1) >> (63 - n));
    acc_ <<= n;
    count_ -= n;
    return value;
}

inline uint32_t BitReader::PeekBits(int n)
{
    if (count_ < n)
        Fill();
    return static_cast<uint32_t>(acc_ >> 32) >> (32 - n);
}

inline void BitReader::SkipBits(int n, const char* function)
{
    if (count_ < n)
        Overrun(function);
    acc_ <<= n;
    count_ -= n;
}
