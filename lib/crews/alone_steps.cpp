// SPDX-License-Identifier: MIT
#include "crews/alone_steps.h"
#include "foundation/memory.h"

namespace {

// How much of the input the search for full blocks looks at a time.
constexpr size_t kScanPiece = size_t{1} << 14;

}  // namespace

// One Decode call's own place in the window. Reading through it takes nothing out, so a dropped
// step, or a search inside a damaged block, can read the same bytes again.
struct AloneSteps::Reading {
    AloneSteps* Steps;
    uint64_t Cursor;  // the next byte the step's reader takes
    bool Starved;     // pushed input ran out inside the step
};

AloneSteps::AloneSteps(Report& parent, int method, InputWindow& window, BitReader::Source source, void* user)
    : parent_(parent),
      method_(method),
      window_(window),
      source_(source),
      user_(user),
      report_(nullptr, nullptr, parent.Verbose()),
      coder_(report_)
{
    // What the coder allocates through the steps' report counts against the parent's limit.
    report_.SetBudget(parent.Budget());
}

AloneSteps::~AloneSteps()
{
    if (parent_.Budget() != nullptr)
        parent_.Budget()->Give(charged_);
}

bool AloneSteps::Push(const uint8_t* data, size_t size)
{
    MemoryBudget* const budget = parent_.Budget();
    // The charge comes before the append, so refused input never enters the window.
    if (budget != nullptr && !budget->Take(size))
        return FailMemoryLimit(parent_, size);
    if (budget != nullptr)
        charged_ += size;
    window_.Append(data, size);
    return true;
}

void AloneSteps::EndInput()
{
    window_.MarkEnd();
}

// Reads on from the source; false when the input is pushed, and the caller
// must wait for more.
bool AloneSteps::More()
{
    // True says only that the source was asked: callers look at the window again, and learn there
    // of new bytes, the end or an error.
    if (source_ == nullptr)
        return false;
    size_t size = 0;
    window_.ReadMore(source_, user_, &size);
    return true;
}

void AloneSteps::Forget(uint64_t needed)
{
    // Rounding down keeps the byte that holds the needed bit: for bit 37, only the bytes before
    // byte 4 may go.
    const uint64_t dropped = window_.DropBefore(needed / 8);
    if (charged_ > 0 && parent_.Budget() != nullptr) {
        // No more is given back than was charged; input read from a source is never charged, so
        // charged_ stays 0 for it.
        const uint64_t given = dropped < charged_ ? dropped : charged_;
        parent_.Budget()->Give(given);
        charged_ -= given;
    }
}

long AloneSteps::ReadStep(void* user, uint8_t* buffer, size_t capacity)
{
    auto* const reading = static_cast<Reading*>(user);
    AloneSteps& steps = *reading->Steps;
    for (;;) {
        const long got = steps.window_.CopyAt(reading->Cursor, buffer, capacity, false);
        if (got > 0) {
            reading->Cursor += static_cast<uint64_t>(got);
            return got;
        }
        if (got < 0 || steps.window_.Ended())
            return got;
        if (!steps.More()) {
            // The 0 returned here looks like the end of the input to the reader; the flag lets
            // Decode tell the two apart.
            reading->Starved = true;
            return 0;
        }
    }
}

StepRecord* AloneSteps::StepAt(uint64_t start)
{
    int free = -1;
    for (int i = 0; i < kRecords; i++) {
        // A step still held is handed out again without decoding. The walk relies on this when it
        // waits after getting a step, and when the step it tried becomes the one it goes on with.
        if (taken_[i] && records_[i]->Start == start)
            return records_[i].get();
        if (!taken_[i] && free < 0)
            free = i;
    }
    if (free < 0) {
        parent_.Fail(Status::kDamaged, "the walk held more steps than it may");
        return nullptr;
    }
    // Null without decoding until the input reaches retryEnd_; once the input has ended, the step
    // is decoded with what there is.
    if (start == starvedAt_ && window_.End() < retryEnd_ && !window_.Ended())
        return nullptr;
    if (records_[free] == nullptr)
        records_[free] = std::make_unique<StepRecord>();
    if (!Decode(*records_[free], start))
        return nullptr;
    taken_[free] = true;
    return records_[free].get();
}

// Decodes the step at `start` into `record`; false when pushed input ran
// out inside it.
bool AloneSteps::Decode(StepRecord& record, uint64_t start)
{
    Reading reading{this, start / 8, false};
    bool overran = false;
    record.Start = start;
    // Records are reused, so nothing of the last step may remain if this one stops early.
    record.Step = BlockStep::kFailed;
    record.Block = DecodedBlock{};
    record.Messages.Clear();
    RunCrewJob(report_, record, [&] {
        BitReader in(ReadStep, &reading, &report_);
        // The reader starts on a whole byte, so the bits before the step are skipped. For start 37
        // it begins at byte 4 and skips 5 bits; at bit position 105, End is 32 + 105 = 137.
        if (start % 8 != 0)
            in.GetBits(static_cast<int>(start % 8));
        record.Step = DecodeStreamBlock(coder_, report_, in, method_, record.Buffer, &record.Block);
        record.End = start / 8 * 8 + in.BitPosition();
        overran = in.Failed();
    });
    // Running dry alone does not drop a step: the reader may have asked for bytes ahead that the
    // step did not need.
    if (reading.Starved && overran) {
        starvedAt_ = start;
        // With the step at byte 1000 and input up to 1500, the next try waits for 2001. The 1
        // added makes it wait for a byte even when none was there.
        retryEnd_ = start / 8 + 2 * (window_.End() - start / 8) + 1;
        return false;
    }
    starvedAt_ = kNoBit;
    return true;
}

// Only the mark is cleared: the record stays allocated for a later step.
void AloneSteps::Release(StepRecord* step)
{
    // Steps of a crew that handed the walk over are the crew's.
    for (int i = 0; i < kRecords; i++) {
        if (records_[i].get() == step)
            taken_[i] = false;
    }
}

long AloneSteps::BytesAt(uint64_t offset, uint8_t* buffer, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const long n = window_.CopyAt(offset + got, buffer + got, size - got, false);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 || window_.Ended())
            break;
        // Bytes already copied are not reported; the caller asks again for the whole range.
        if (!More())
            return kNotYet;
    }
    return static_cast<long>(got);
}

uint64_t AloneSteps::NextFullBlock(uint64_t after, int order)
{
    const uint64_t from = after / 8;
    // The scan so far is kept if it began at or before this byte and has reached it; otherwise a
    // new one starts here.
    if (scanner_ == nullptr || scanFrom_ > from || scanner_->Fed() < from) {
        scanner_ = std::make_unique<FullBlockScanner>(from);
        scanFrom_ = from;
        finds_.clear();
    }
    for (;;) {
        while (!finds_.empty()) {
            const uint64_t find = finds_.front();
            if (find > after) {
                uint8_t bytes[kFullBlockCheckBytes] = {};
                if (BytesAt(find / 8, bytes, sizeof bytes) == kNotYet)
                    return kNotYetBit;
                // A find stays at the front when returned, so a walk that had to wait gets the
                // same place again for the same `after`. It is dropped once `after` reaches it.
                if (MayStartFullBlockAt(bytes, find, method_, order))
                    return find;
            }
            finds_.erase(finds_.begin());
        }
        if (!ScanOn())
            return window_.Ended() ? kNoBit : kNotYetBit;
    }
}

// Feeds the scanner the next piece of the input; false when none has come.
bool AloneSteps::ScanOn()
{
    uint8_t piece[kScanPiece];
    for (;;) {
        // The scanner's own count is the read position, so a scan cut short by missing input
        // resumes where it stopped.
        const long got = window_.CopyAt(scanner_->Fed(), piece, sizeof piece, false);
        if (got > 0) {
            scanner_->Scan(piece, static_cast<size_t>(got), &finds_);
            return true;
        }
        if (got < 0 || window_.Ended() || !More())
            return false;
    }
}
