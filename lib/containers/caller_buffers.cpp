// SPDX-License-Identifier: MIT
#include "containers/caller_buffers.h"

#include <algorithm>
#include <cstring>

#include "foundation/memory.h"

// ---- Output held ----

PendingOutput::~PendingOutput()
{
    Release(report_, area_, capacity_);
}

bool PendingOutput::Sink(void* self, const uint8_t* data, size_t size)
{
    return static_cast<PendingOutput*>(self)->Hold(data, size);
}

bool PendingOutput::Hold(const uint8_t* data, size_t size)
{
    if (size == 0)
        return true;
    // With everything given out, filling starts again at the front, so an area that is emptied
    // between calls need not grow.
    if (taken_ == held_)
        taken_ = held_ = 0;
    // With capacity 100, 90 held and 60 of them taken, 40 new bytes do not fit in the 10 left: the
    // 30 not yet taken move to an area of max(200, 70) = 200, and held_ becomes 30, then 70.
    if (capacity_ - held_ < size) {
        // The bytes not yet given out move to the front of a larger area.
        const size_t kept = held_ - taken_;
        const size_t capacity = std::max(2 * capacity_, kept + size);
        auto* const area = static_cast<uint8_t*>(Allocate(report_, capacity, "Output buffer"));
        if (area == nullptr)
            return false;
        if (kept > 0)
            memcpy(area, area_ + taken_, kept);
        // Released only after the copy; a refused allocation has returned by then, with the old
        // area and its bytes intact.
        Release(report_, area_, capacity_);
        area_ = area;
        capacity_ = capacity;
        taken_ = 0;
        held_ = kept;
    }
    memcpy(area_ + held_, data, size);
    held_ += size;
    return true;
}

size_t PendingOutput::Give(uint8_t* out, size_t room)
{
    const size_t n = std::min(room, held_ - taken_);
    if (n > 0)
        memcpy(out, area_ + taken_, n);
    taken_ += n;
    return n;
}

namespace {

// Gives out what is held: true when all of it went.
bool GiveHeld(PendingOutput& pending, const StepBuffers& b)
{
    *b.Given += pending.Give(b.Out + *b.Given, b.OutSize - *b.Given);
    return pending.Empty();
}

}  // namespace

// ---- Writing ----

CallerBufferWriter::CallerBufferWriter(Report& report, const StreamSettings& settings)
    : report_(report), pending_(report), writer_(report, settings, PendingOutput::Sink, &pending_)
{
}

BufferStep CallerBufferWriter::Step(const StepBuffers& b, bool end)
{
    for (;;) {
        // Held output goes first in every round, so nothing new is coded until the caller has
        // taken what was made before.
        if (!GiveHeld(pending_, b))
            return BufferStep::kMore;
        // Tested after the giving, so that output made before a failure still reaches the caller.
        if (report_.Failed())
            return BufferStep::kFailed;
        if (finished_)
            return BufferStep::kEnded;
        if (*b.Taken < b.InSize) {
            const size_t n = std::min(writer_.Room(), b.InSize - *b.Taken);
            writer_.Write(b.In + *b.Taken, n);
            *b.Taken += n;
        } else if (end) {
            // What this makes is given out by the next round, and kEnded waits until none of it is
            // held.
            writer_.Finish();
            finished_ = true;
        } else {
            return BufferStep::kMore;
        }
    }
}

void CallerBufferWriter::Restart()
{
    writer_.Restart();
    // Bytes not yet given out are dropped, but the area stays for the next stream.
    pending_.Clear();
    finished_ = false;
}

// ---- Reading ----

CallerBufferReader::CallerBufferReader(Report& report)
    : report_(report), pending_(report), reader_(report, 1, PendingOutput::Sink, &pending_)
{
    // Without the pauses, one pushed piece could decode to many blocks, all of which would have to
    // be held.
    reader_.PauseAfterEachBlock();
}

BufferStep CallerBufferReader::Step(const StepBuffers& b, bool end)
{
    for (;;) {
        if (!GiveHeld(pending_, b))
            return BufferStep::kMore;
        if (reader_.Over())
            return report_.Failed() ? BufferStep::kFailed : BufferStep::kEnded;
        if (reader_.Paused()) {
            // No bytes are added, only the pause ended; endPushed_ repeats the end of input, so
            // that the reader can still finish after a pause.
            reader_.Push(nullptr, 0, endPushed_);
        } else if (*b.Taken < b.InSize) {
            // An input of 150000 bytes goes in as 65536, 65536 and 18928.
            const size_t n = std::min(kPiece, b.InSize - *b.Taken);
            reader_.Push(b.In + *b.Taken, n, false);
            *b.Taken += n;
        } else if (end && !endPushed_) {
            endPushed_ = true;
            reader_.Push(nullptr, 0, true);
        } else {
            return BufferStep::kMore;
        }
    }
}

void CallerBufferReader::Restart()
{
    reader_.Restart();
    pending_.Clear();
    endPushed_ = false;
}
