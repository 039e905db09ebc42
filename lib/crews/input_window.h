// SPDX-License-Identifier: MIT
// InputWindow: the input of a stream read ahead, shared by the threads that
// decode its blocks.
//
// One thread, the owner, reads the input in pieces and appends them (or is
// handed them); any thread copies bytes out by their offset. A reader that
// reaches the end of what has come waits for more (and says it is hungry,
// so that the owner reads on), unless the input has ended. Pieces before
// the owner's position are dropped, so the window holds only the
// read-ahead.
//
// Waiting for input is a blocking matter, so the window has a lock; a
// reader takes it once per piece it copies (tens of kilobytes), never per
// bit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/bit_reader.h"

class InputWindow {
public:
    // How much is read at a time, for readers on several threads; one
    // thread, which keeps little ahead, reads less.
    static constexpr size_t kPiece = size_t{1} << 21;
    static constexpr size_t kSmallPiece = size_t{1} << 16;

    // `news` is called, on the waiting thread, when a reader starts to wait.
    explicit InputWindow(std::function<void()> news, size_t piece = kPiece) : news_(std::move(news)), piece_(piece)
    {
    }

    // ---- The owner ----
    // Reads a piece from `source` and appends it: its bytes (*size of
    // them), which stay in place until dropped; null when nothing came.
    // Marks the end (or the failure) of the input when the source does.
    const uint8_t* ReadMore(BitReader::Source source, void* user, size_t* size);
    // Appends bytes handed over, and marks the end of the input.
    void Append(const uint8_t* data, size_t size);
    void MarkEnd();
    // Forgets the bytes before `offset`; returns how many went.
    uint64_t DropBefore(uint64_t offset);
    // Readers that wait return at once, with a read error, from now on.
    void Abort();
    uint64_t End() const { return end_.load(std::memory_order_acquire); }
    bool Ended() const { return ended_.load(std::memory_order_acquire); }
    // Readers are waiting for input.
    bool Hungry() const { return hungry_.load(std::memory_order_acquire) > 0; }

    // ---- Any thread ----
    // Copies up to `capacity` bytes from `offset`: the number copied, 0 at
    // the end of the input, -1 after a read error (or for bytes dropped).
    // With `wait`, waits for bytes that have not come yet; without, returns
    // 0 for them too (check Ended).
    long CopyAt(uint64_t offset, uint8_t* buffer, size_t capacity, bool wait);
    // What has come from `offset` on, without waiting.
    std::vector<uint8_t> HeldFrom(uint64_t offset);

private:
    struct Free {
        void operator()(uint8_t* area) const { free(area); }
    };
    using Area = std::unique_ptr<uint8_t, Free>;
    struct Piece {
        uint64_t Offset;
        size_t Size;
        Area Bytes;
        size_t Room;  // what Bytes can hold
    };

    void AppendPiece(Area bytes, size_t size, size_t room);
    Area TakeArea(size_t room);
    void GiveArea(Area area, size_t room);

    std::function<void()> news_;
    const size_t piece_;
    std::mutex mutex_;
    std::condition_variable grown_;
    std::deque<Piece> pieces_;  // in order, without gaps
    std::vector<Area> spare_;   // the owner's: areas of dropped pieces
    std::atomic<uint64_t> end_{0};
    std::atomic<bool> ended_{false};
    std::atomic<int> hungry_{0};
    bool failed_ = false;
    bool aborted_ = false;
};

// Finds where full blocks may start: every place where the stream's bits
// show the block flag and the length MaxBlockSize. Fed the input in order,
// piece by piece; positions are bit offsets from the first byte fed.
class FullBlockScanner {
public:
    // Fed from byte `first` of the input on.
    explicit FullBlockScanner(uint64_t first = 0) : end_(first), examined_(first), last_(8 * first) {}

    // Appends to `found`, in increasing order, the starts whose bits are
    // all in the input fed so far (after the ones found before).
    void Scan(const uint8_t* data, size_t size, std::vector<uint64_t>* found);
    // The byte the next piece starts at.
    uint64_t Fed() const { return end_; }

private:
    static constexpr uint64_t kKept = 8;
    uint8_t recent_[kKept] = {};  // the last bytes fed, oldest first
    uint64_t kept_ = 0;           // how many of them there are
    uint64_t end_ = 0;            // the byte after the last one fed
    uint64_t examined_ = 0;       // bytes before this looked at for zeros
    uint64_t last_ = 0;           // one past the last start found
};
