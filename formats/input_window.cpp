#include "formats/input_window.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "formats/stream_block.h"

const uint8_t* InputWindow::ReadMore(BitReader::Source source, void* user, size_t* size)
{
    *size = 0;
    if (Ended())
        return nullptr;
    // Small pieces first, so that decoding starts soon; then larger ones,
    // which keep the pieces few. A source may give little at a time: a
    // piece is read in place until it has some size, and one much smaller
    // than its room is moved to one of its size.
    const size_t room = End() < kPiece ? kPiece / 16 : kPiece;
    Area bytes(static_cast<uint8_t*>(AllocateArea(room)));
    if (bytes == nullptr)
        throw std::bad_alloc();
    size_t filled = 0;
    long got = 0;
    while (filled < kPiece / 16) {
        got = source(user, bytes.get() + filled, room - filled);
        if (got <= 0)
            break;
        filled += static_cast<size_t>(got);
    }
    if (filled > 0 && filled < room / 2) {
        Area exact(static_cast<uint8_t*>(AllocateArea(filled)));
        if (exact == nullptr)
            throw std::bad_alloc();
        memcpy(exact.get(), bytes.get(), filled);
        bytes = std::move(exact);
    }
    const uint8_t* appended = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (filled > 0) {
            // Only the owner drops pieces: this one stays put for it.
            appended = bytes.get();
            pieces_.push_back(Piece{End(), filled, std::move(bytes)});
            *size = filled;
            end_.store(End() + filled, std::memory_order_release);
        }
        if (got <= 0) {
            failed_ = got < 0;
            ended_.store(true, std::memory_order_release);
        }
    }
    grown_.notify_all();
    return appended;
}

void InputWindow::DropBefore(uint64_t offset)
{
    std::lock_guard<std::mutex> lock(mutex_);
    while (!pieces_.empty() && pieces_.front().Offset + pieces_.front().Size <= offset)
        pieces_.pop_front();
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
