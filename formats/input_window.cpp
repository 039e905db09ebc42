#include "formats/input_window.h"

#include <cstring>

#include "formats/stream_block.h"

const uint8_t* InputWindow::ReadMore(BitReader::Source source, void* user, size_t* size)
{
    *size = 0;
    if (Ended())
        return nullptr;
    // A source may give little at a time: pieces of some size keep the
    // pieces few.
    staging_.resize(kPiece);
    size_t filled = 0;
    long got = 0;
    while (filled < kPiece / 16) {
        got = source(user, staging_.data() + filled, kPiece - filled);
        if (got <= 0)
            break;
        filled += static_cast<size_t>(got);
    }
    const uint8_t* appended = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (filled > 0) {
            // Only the owner drops pieces: this one stays put for it.
            pieces_.push_back(Piece{End(), std::vector<uint8_t>(staging_.begin(), staging_.begin() + static_cast<std::ptrdiff_t>(filled))});
            appended = pieces_.back().Bytes.data();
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
    while (!pieces_.empty() && pieces_.front().Offset + pieces_.front().Bytes.size() <= offset)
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
        const uint64_t end = piece.Offset + piece.Bytes.size();
        if (offset < end) {
            const auto at = static_cast<size_t>(offset - piece.Offset);
            const size_t n = piece.Bytes.size() - at < capacity ? piece.Bytes.size() - at : capacity;
            memcpy(buffer, piece.Bytes.data() + at, n);
            return static_cast<long>(n);
        }
    }
    return -1;
}

// ---- Finding full blocks ----

namespace {

// The 26 bits from bit b of buf[0..size), bits past the end as zeros.
uint32_t BitsAt(const uint8_t* buf, size_t size, uint64_t b)
{
    uint64_t word = 0;
    const size_t first = static_cast<size_t>(b / 8);
    for (size_t i = 0; i < 5; i++)
        word = word << 8 | (first + i < size ? buf[first + i] : 0);
    return static_cast<uint32_t>(word >> (40 - kFullBlockBits - b % 8)) & ((uint32_t{1} << kFullBlockBits) - 1);
}

}  // namespace

// The pattern ends in 21 zero bits, which hold at least one whole zero
// byte: only the few starts around each zero byte are looked at, and coded
// data has few of them. The last bytes are kept for the next piece, as a
// start there may need the bytes that follow.
void FullBlockScanner::Scan(const uint8_t* data, size_t size, std::vector<uint64_t>* found)
{
    constexpr size_t kAfter = 3;  // bytes a pattern may take after its zero byte
    constexpr size_t kKeep = 6;   // and before it, with them
    buffer_.insert(buffer_.end(), data, data + size);
    const uint8_t* const buf = buffer_.data();
    const size_t len = buffer_.size();
    if (len > kAfter) {
        for (size_t i = examined_; i < len - kAfter;) {
            const void* const zero = memchr(buf + i, 0, len - kAfter - i);
            if (zero == nullptr)
                break;
            i = static_cast<size_t>(static_cast<const uint8_t*>(zero) - buf);
            // Starts that put byte i inside the zero bits: 8i-18 .. 8i-5.
            const uint64_t bit = uint64_t{i} * 8;
            for (uint64_t b = bit >= 18 ? bit - 18 : 0; b + 5 <= bit; b++) {
                const uint64_t at = base_ * 8 + b;
                if (at >= last_ && BitsAt(buf, len, b) == kFullBlockPattern) {
                    found->push_back(at);
                    last_ = at + 1;
                }
            }
            i++;
        }
        examined_ = len - kAfter;
    }
    if (len > kKeep) {
        const size_t drop = len - kKeep;
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
        base_ += drop;
        examined_ -= drop;
    }
}
