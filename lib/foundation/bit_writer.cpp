// SPDX-License-Identifier: MIT
#include "foundation/bit_writer.h"

#include <cstdlib>
#include <utility>

namespace {

// A sink gets bytes in pieces of this size; a memory writer starts with it.
constexpr size_t kChunk = 1 << 16;

}  // namespace

BitWriter::~BitWriter()
{
    if (buffer_ != spill_)
        free(buffer_);
}

BitWriter::BitWriter(BitWriter&& other) noexcept
{
    *this = std::move(other);
}

BitWriter& BitWriter::operator=(BitWriter&& other) noexcept
{
    if (this != &other) {
        if (buffer_ != spill_)
            free(buffer_);
        sink_ = other.sink_;
        user_ = other.user_;
        buffer_ = std::exchange(other.buffer_, nullptr);
        if (buffer_ == other.spill_) {
            memcpy(spill_, other.spill_, sizeof spill_);
            buffer_ = spill_;
        }
        noMemory_ = std::exchange(other.noMemory_, false);
        pos_ = std::exchange(other.pos_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        flushed_ = std::exchange(other.flushed_, 0);
        acc_ = std::exchange(other.acc_, 0);
        count_ = std::exchange(other.count_, 0);
        failed_ = std::exchange(other.failed_, false);
    }
    return *this;
}

// Makes room for `bytes` more: a sink takes what the buffer holds, memory
// grows. When the heap refuses, the writer fails and goes on writing into
// a small spill area, so that the coder in progress needs no check per bit.
void BitWriter::MakeRoom(size_t bytes)
{
    if (sink_ != nullptr && pos_ > 0) {
        PassOn();
        if (capacity_ - pos_ >= bytes)
            return;
    }
    if (buffer_ == spill_ || noMemory_) {
        pos_ = 0;
        if (capacity_ >= bytes)
            return;
    }
    size_t grown = capacity_ > 0 ? capacity_ * 2 : kChunk;
    while (grown - pos_ < bytes)
        grown *= 2;
    void* const area = realloc(buffer_, grown);
    if (area == nullptr) {
        noMemory_ = true;
        failed_ = true;
        if (capacity_ < bytes) {
            free(buffer_);
            buffer_ = spill_;
            capacity_ = sizeof spill_;
        }
        pos_ = 0;
        return;
    }
    buffer_ = static_cast<uint8_t*>(area);
    capacity_ = grown;
}

void BitWriter::SettleBytes()
{
    while (count_ >= 8) {
        if (capacity_ == pos_)
            MakeRoom(1);
        buffer_[pos_++] = static_cast<uint8_t>(acc_ >> 56);
        acc_ <<= 8;
        count_ -= 8;
    }
}

void BitWriter::AlignToByte()
{
    SettleBytes();
    if (count_ > 0) {
        if (capacity_ == pos_)
            MakeRoom(1);
        buffer_[pos_++] = static_cast<uint8_t>(acc_ >> 56);
        acc_ = 0;
        count_ = 0;
    }
}

void BitWriter::PutByte(int c)
{
    assert(count_ == 0);
    if (capacity_ == pos_)
        MakeRoom(1);
    buffer_[pos_++] = static_cast<uint8_t>(c);
}

void BitWriter::PutWord(int v)
{
    PutByte((v >> 8) & 0xFF);
    PutByte(v & 0xFF);
}

void BitWriter::PutLong(uint32_t v)
{
    PutByte(static_cast<int>(v >> 24));
    PutByte(static_cast<int>(v >> 16) & 0xFF);
    PutByte(static_cast<int>(v >> 8) & 0xFF);
    PutByte(static_cast<int>(v) & 0xFF);
}

void BitWriter::PutBytes(const void* data, size_t size)
{
    assert(count_ == 0);
    if (size == 0)
        return;  // data and the buffer may both be null then
    const auto* const in = static_cast<const uint8_t*>(data);
    if (sink_ != nullptr && size >= kChunk) {
        // Large pieces go straight to the sink, behind what is buffered.
        PassOn();
        if (!failed_ && !sink_(user_, in, size))
            failed_ = true;
        flushed_ += size;
        return;
    }
    if (capacity_ - pos_ < size)
        MakeRoom(size);
    if (capacity_ - pos_ < size)
        return;  // out of memory: the writer has failed
    memcpy(buffer_ + pos_, in, size);
    pos_ += size;
}

void BitWriter::AppendBits(const BitWriter& other)
{
    assert(other.sink_ == nullptr);
    if (count_ % 8 == 0 && other.pos_ > 0) {
        SettleBytes();
        PutBytes(other.buffer_, other.pos_);
    } else {
        // Off a byte boundary every byte is shifted: 32 bits at a time, the
        // pending bits (fewer than 32) staying in front of them.
        size_t i = 0;
        for (; i + 4 <= other.pos_; i += 4) {
            uint32_t word;
            memcpy(&word, other.buffer_ + i, 4);
            acc_ |= static_cast<uint64_t>(__builtin_bswap32(word)) << (32 - count_);
            PutWord();
        }
        for (; i < other.pos_; i++)
            PutBits(8, other.buffer_[i]);
    }
    uint64_t rest = other.acc_;
    for (int left = other.count_; left > 0;) {
        const int n = left < 25 ? left : 25;
        PutBits(n, static_cast<uint32_t>(rest >> (64 - n)));
        rest <<= n;
        left -= n;
    }
}

void BitWriter::Clear()
{
    noMemory_ = false;
    pos_ = 0;
    flushed_ = 0;
    acc_ = 0;
    count_ = 0;
    failed_ = false;
}

void BitWriter::PassOn()
{
    if (sink_ != nullptr && pos_ > 0) {
        if (!failed_ && !sink_(user_, buffer_, pos_))
            failed_ = true;
        flushed_ += pos_;
        pos_ = 0;
    }
}

bool BitWriter::Flush()
{
    SettleBytes();
    PassOn();
    return !failed_;
}
