// SPDX-License-Identifier: MIT
#include "crews/input_window.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/memory.h"
#include "framing/stream_block.h"

const uint8_t* InputWindow::ReadMore(BitReader::Source source, void* user, size_t* size)
{
    *size = 0;
    if (Ended())
        return nullptr;
    // Small pieces first, so that decoding starts soon; then larger ones,
    // which keep the pieces few. A source may give little at a time: a
    // piece is read in place until it has some size, and one much smaller
    // than its room is moved to one of its size.
    const size_t room = End() < piece_ ? piece_ / 16 : piece_;
    Area bytes = TakeArea(room);
    size_t filled = 0;
    long got = 0;
    while (filled < piece_ / 16) {
        got = source(user, bytes.get() + filled, room - filled);
        if (got <= 0)
            break;
        filled += static_cast<size_t>(got);
    }
    size_t kept = room;
    if (filled > 0 && filled < room / 2) {
        Area exact(static_cast<uint8_t*>(AllocateArea(filled)));
        if (exact == nullptr)
            throw std::bad_alloc();
        memcpy(exact.get(), bytes.get(), filled);
        GiveArea(std::move(bytes), room);
        bytes = std::move(exact);
        kept = filled;
    }
    // Only the owner drops pieces: this one stays put for it.
    const uint8_t* const appended = filled > 0 ? bytes.get() : nullptr;
    if (filled > 0)
        AppendPiece(std::move(bytes), filled, kept);
    else
        GiveArea(std::move(bytes), room);
    *size = filled;
    if (got <= 0) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            failed_ = got < 0;
            ended_.store(true, std::memory_order_release);
        }
        grown_.notify_all();
    }
    return appended;
}

// Bytes handed over a few at a time fill the last piece's room before a
// new piece is taken, so that the pieces stay few.
void InputWindow::Append(const uint8_t* data, size_t size)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!pieces_.empty()) {
            Piece& last = pieces_.back();
            const size_t take = last.Room - last.Size < size ? last.Room - last.Size : size;
            memcpy(last.Bytes.get() + last.Size, data, take);
            last.Size += take;
            end_.store(End() + take, std::memory_order_release);
            data += take;
            size -= take;
        }
    }
    if (size > 0) {
        const size_t room = size > piece_ ? size : piece_;
        Area bytes = TakeArea(room);
        memcpy(bytes.get(), data, size);
        AppendPiece(std::move(bytes), size, room);
    }
    grown_.notify_all();
}

void InputWindow::AppendPiece(Area bytes, size_t size, size_t room)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pieces_.push_back(Piece{End(), size, std::move(bytes), room});
        end_.store(End() + size, std::memory_order_release);
    }
    grown_.notify_all();
}

void InputWindow::MarkEnd()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_.store(true, std::memory_order_release);
    }
    grown_.notify_all();
}

uint64_t InputWindow::DropBefore(uint64_t offset)
{
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t dropped = 0;
    while (!pieces_.empty() && pieces_.front().Offset + pieces_.front().Size <= offset && pieces_.size() > 1) {
        Piece& first = pieces_.front();
        dropped += first.Size;
        GiveArea(std::move(first.Bytes), first.Room);
        pieces_.pop_front();
    }
    return dropped;
}

// Areas of a whole piece are used again: taken from the heap and given back
// for every piece, they would leave the heap in holes between the coders'
// tables.
InputWindow::Area InputWindow::TakeArea(size_t room)
{
    if (room == piece_ && !spare_.empty()) {
        Area area = std::move(spare_.back());
        spare_.pop_back();
        return area;
    }
    Area area(static_cast<uint8_t*>(AllocateArea(room)));
    if (area == nullptr)
        throw std::bad_alloc();
    return area;
}

void InputWindow::GiveArea(Area area, size_t room)
{
    if (room == piece_)
        spare_.push_back(std::move(area));
}

void InputWindow::Abort()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        aborted_ = true;
    }
    grown_.notify_all();
}

long InputWindow::CopyAt(uint64_t offset, uint8_t* buffer, size_t capacity, bool wait)
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (offset >= End()) {
        if (Ended())
            return failed_ ? -1 : 0;
        if (!wait)
            return 0;
        if (aborted_)
            return -1;
        hungry_.fetch_add(1, std::memory_order_acq_rel);
        news_();
        grown_.wait(lock);
        hungry_.fetch_sub(1, std::memory_order_acq_rel);
    }
    if (pieces_.empty() || offset < pieces_.front().Offset)
        return -1;
    // Pieces are few (the read-ahead over the piece size): a walk finds one.
    for (const Piece& piece : pieces_) {
        const uint64_t end = piece.Offset + piece.Size;
        if (offset < end) {
            const auto at = static_cast<size_t>(offset - piece.Offset);
            const size_t n = piece.Size - at < capacity ? piece.Size - at : capacity;
            memcpy(buffer, piece.Bytes.get() + at, n);
            return static_cast<long>(n);
        }
    }
    return -1;
}

std::vector<uint8_t> InputWindow::HeldFrom(uint64_t offset)
{
    std::vector<uint8_t> held;
    uint8_t piece[1 << 16];
    long got;
    while ((got = CopyAt(offset, piece, sizeof piece, false)) > 0) {
        held.insert(held.end(), piece, piece + got);
        offset += static_cast<uint64_t>(got);
    }
    return held;
}

// ---- Finding full blocks ----

// The pattern ends in 21 zero bits, which hold at least one whole zero
// byte: only the few starts around each zero byte are looked at, and coded
// data has few of them. The pieces are scanned where they are; the last
// bytes of each are kept for the starts that reach into the next.
void FullBlockScanner::Scan(const uint8_t* data, size_t size, std::vector<uint64_t>* found)
{
    const uint64_t start = end_;
    end_ += size;
    // A zero byte at z is looked at once the bytes up to z + 3 have come
    // (the starts around it take bytes z - 3 .. z + 3).
    const auto byteAt = [&](uint64_t at) -> uint8_t {
        if (at >= start)
            return data[at - start];
        const uint64_t back = start - at;  // 1 .. kKept
        return back <= kept_ ? recent_[kKept - back] : 0;
    };
    const auto lookAround = [&](uint64_t z) {
        for (uint64_t b = z * 8 >= 18 ? z * 8 - 18 : 0; b + 5 <= z * 8; b++) {
            if (b < last_)
                continue;
            uint64_t word = 0;
            for (uint64_t i = 0; i < 5; i++)
                word = word << 8 | byteAt(b / 8 + i);
            const auto bits = static_cast<uint32_t>(word >> (40 - kFullBlockBits - b % 8)) & ((uint32_t{1} << kFullBlockBits) - 1);
            if (bits == kFullBlockPattern) {
                found->push_back(b);
                last_ = b + 1;
            }
        }
    };
    if (end_ >= 4) {
        const uint64_t until = end_ - 3;
        for (; examined_ < start && examined_ < until; examined_++) {
            if (byteAt(examined_) == 0)
                lookAround(examined_);
        }
        while (examined_ < until) {
            const auto* const zero = static_cast<const uint8_t*>(
                memchr(data + (examined_ - start), 0, static_cast<size_t>(until - examined_)));
            if (zero == nullptr) {
                examined_ = until;
                break;
            }
            examined_ = start + static_cast<uint64_t>(zero - data);
            lookAround(examined_);
            examined_++;
        }
    }
    // The last kKept bytes so far, for the next piece.
    for (size_t i = 0; i < size; i++) {
        if (size - i > kKept)
            i = size - kKept;
        memmove(recent_, recent_ + 1, kKept - 1);
        recent_[kKept - 1] = data[i];
        if (kept_ < kKept)
            kept_++;
    }
}
