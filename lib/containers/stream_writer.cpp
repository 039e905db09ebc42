// SPDX-License-Identifier: MIT
#include "containers/stream_writer.h"

#include <cstring>

#include "block/data_choices.h"
#include "crews/crew_job.h"
#include "crews/encode_crew.h"
#include "foundation/memory.h"

StreamWriter::StreamWriter(Report& report, const StreamSettings& settings, BitWriter::Sink sink, void* user)
    : report_(report), asked_(settings), settings_(settings), sink_(sink), user_(user), out_(sink, user), coder_(report)
{
}

StreamWriter::~StreamWriter()
{
    crew_.reset();
    Release(report_, own_, MaxBlockSize);
}

// The header goes out with the first input (or at the end, for none); the
// settings are checked there, before anything is written.
bool StreamWriter::Start()
{
    if (started_)
        return true;
    const BlockSettings& block = settings_.Block;
    if (!CheckBlockSettings(report_, block))
        return false;
    if (block.Method != kStore && (settings_.Delta < -1 || settings_.Delta > kMaxStreamDelta))
        return report_.Fail(Status::kBadArgument, "Delta distance %d is out of range (0 to 7)", settings_.Delta);
    own_ = static_cast<uint8_t*>(Allocate(report_, MaxBlockSize, "Cruncher block"));
    if (own_ == nullptr)
        return false;
    block_ = own_;
    out_.PutByte('S');
    out_.PutByte('C');
    out_.PutByte('r');
    out_.PutByte('0' + block.Method);
    started_ = true;
    return CheckStreamSink(report_, out_);
}

// Blocks go to a crew once there is a second one to code beside the first.
// STORE pads to byte boundaries that depend on where its blocks land, and
// costs a copy only: it stays on this thread. False when the report has
// failed.
bool StreamWriter::StartCrew()
{
    crewTried_ = true;
    if (!ChooseOnFirstBlock())
        return false;
    const BlockSettings& block = settings_.Block;
    const int threads = settings_.Threads;
    if (threads < 2 || block.Method == kStore)
        return true;
    // Each worker's coder, its two blocks in flight and its copy of one.
    const uint64_t share = CoderShare(block, MaxBlockSize, true) + 3 * uint64_t{MaxBlockSize};
    const int workers = CrewThreads(report_, threads, share, "Coding");
    if (workers < 2)
        return true;
    crew_ = std::make_unique<EncodeCrew>(report_, out_, block, workers);
    uint8_t* const buffer = crew_->Buffer();
    if (buffer == nullptr)
        return false;
    memcpy(buffer, block_, static_cast<size_t>(filled_));
    block_ = buffer;
    Release(report_, own_, MaxBlockSize);
    own_ = nullptr;
    return true;
}

// The choices made on the first block stand for every later one: the
// delta distance, then PPM's order on the block as the filter leaves it, so
// that every block names the first one's order, as the parallel decoder
// expects, and the crew is sized for that order.
bool StreamWriter::ChooseOnFirstBlock()
{
    if (chosen_)
        return true;
    chosen_ = true;
    BlockSettings& block = settings_.Block;
    const auto n = static_cast<size_t>(filled_);
    if (block.Method != kStore)
        settings_.Delta = ChooseDelta(report_, block, settings_.Delta, block_, n, kMaxStreamDelta);
    const int delta = block.Method != kStore ? settings_.Delta : 0;
    block.Order = ChooseOrder(report_, block, block_, n, delta, settings_.Threads);
    return !report_.Failed();
}

bool StreamWriter::CodeBlock()
{
    if (!ChooseOnFirstBlock())
        return false;
    if (crew_ != nullptr) {
        const int size = filled_;
        filled_ = 0;
        if (!crew_->Submit(size, settings_.Delta))
            return false;
        block_ = crew_->Buffer();
        return block_ != nullptr;
    }
    if (!EncodeStreamBlock(coder_, report_, out_, block_, filled_, settings_.Block, settings_.Delta))
        return false;
    coded_ += static_cast<uint64_t>(filled_);
    filled_ = 0;
    return CheckStreamSink(report_, out_);
}

bool StreamWriter::Write(const uint8_t* data, size_t size)
{
    if (report_.Failed() || !Start())
        return false;
    while (size > 0) {
        // A full block is coded once more input comes, or at the end: with
        // input behind it, it is worth a crew.
        if (filled_ == MaxBlockSize && !((crewTried_ || StartCrew()) && CodeBlock()))
            return false;
        const size_t room = static_cast<size_t>(MaxBlockSize - filled_);
        const size_t take = size < room ? size : room;
        memcpy(block_ + filled_, data, take);
        filled_ += static_cast<int>(take);
        data += take;
        size -= take;
    }
    return true;
}

bool StreamWriter::Finish()
{
    if (report_.Failed() || !Start())
        return false;
    if (filled_ > 0 && !CodeBlock())
        return false;
    if (crew_ != nullptr && !crew_->Finish())
        return false;
    out_.PutBit(0);
    out_.AlignToByte();
    out_.Flush();
    return CheckStreamSink(report_, out_);
}

uint64_t StreamWriter::Coded() const
{
    return coded_ + (crew_ != nullptr ? crew_->Coded() : 0);
}

size_t StreamWriter::Room() const
{
    return static_cast<size_t>(filled_ < MaxBlockSize ? MaxBlockSize - filled_ : MaxBlockSize);
}

void StreamWriter::Restart()
{
    crew_.reset();
    Release(report_, own_, MaxBlockSize);
    own_ = nullptr;
    block_ = nullptr;
    settings_ = asked_;
    out_ = BitWriter(sink_, user_);
    filled_ = 0;
    coded_ = 0;
    started_ = false;
    crewTried_ = false;
    chosen_ = false;
}
