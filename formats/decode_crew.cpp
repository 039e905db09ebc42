#include "formats/decode_crew.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>

#include "formats/crew_job.h"
#include "formats/stream_block.h"

namespace {

constexpr uint64_t kNoEnd = UINT64_MAX;

}  // namespace

struct DecodeCrew::Job : CrewJobResult {
    DecodeCrew* Crew = nullptr;
    uint64_t Start = 0;   // the bit where the block starts
    DecodeCrew::Kind Role = DecodeCrew::Kind::kChain;
    uint64_t Cursor = 0;  // the next byte its reader takes from the window
    // Where the next block starts, told by the worker as soon as it knows.
    std::atomic<uint64_t> EarlyEnd{kNoEnd};
    // Set when the chain has passed its start: its reads fail from then on.
    std::atomic<bool> Cancelled{false};
    // The outcome, read once Done.
    BlockStep Step = BlockStep::kFailed;
    DecodedBlock Block;
    BlockBuffer Buffer;
    uint64_t End = 0;
};

struct DecodeCrew::Worker {
    explicit Worker(Report& parent) : report(nullptr, nullptr, parent.Verbose()), coder(report)
    {
        report.SetBudget(parent.Budget());
    }
    Report report;
    BlockDecoder coder;
};

DecodeCrew::DecodeCrew(Report& report, StreamReader& reader, int threads)
    : report_(report),
      reader_(reader),
      method_(reader.Method()),
      threads_(threads),
      window_([this] {
          if (pool_ != nullptr)
              pool_->Signal();
      })
{
}

DecodeCrew::~DecodeCrew()
{
    StopWorkers();
}

// ---- The owner's side ----

void DecodeCrew::Run(BitReader::Source source, void* user, Pass pass, void* passUser)
{
    source_ = source;
    sourceUser_ = user;
    pass_ = pass;
    passUser_ = passUser;
    ReadPiece();
    const int workers = WorkersFor(threads_);
    if (workers < 2) {
        RunAlone();
        return;
    }
    for (int w = 0; w < workers; w++)
        workers_.push_back(std::make_unique<Worker>(report_));
    // Two blocks per worker: one being decoded, one done ahead or waiting
    // for the chain to reach it.
    jobs_.resize(static_cast<size_t>(2 * workers));
    for (std::unique_ptr<Job>& job : jobs_) {
        job = std::make_unique<Job>();
        job->Crew = this;
        free_.push_back(job.get());
    }
    readAhead_ = (jobs_.size() + 2) * uint64_t{MaxBlockSize};
    pool_ = std::make_unique<WorkerPool<Job>>(workers, static_cast<int>(jobs_.size()),
                                              [this](Job& job, int worker) { Decode(job, worker); });
    for (;;) {
        const uint32_t seen = pool_->Events();
        Schedule();
        Job* const chain = Find(chain_);
        if (chain != nullptr && chain->Done.load(std::memory_order_acquire)) {
            if (chain->Outcome == Status::kMemoryLimit) {
                // Its share was too small: this block and the rest are
                // decoded again with the memory of all.
                StopWorkers();
                RunAlone();
                return;
            }
            bool ended = false;
            if (!Consume(*chain, &ended))
                break;
            if (ended) {
                KeepRest((chain->End + 7) / 8);
                break;
            }
            continue;
        }
        if (WantInput())
            ReadPiece();
        else
            pool_->WaitForEvent(seen);
    }
    StopWorkers();
}

// As many workers as asked for, and as the memory limit leaves room for,
// each with its coder and two blocks. PPM's share follows from its order,
// which the first block names.
int DecodeCrew::WorkersFor(int threads)
{
    const int wanted = ThreadsFor(threads);
    if (wanted < 2 || method_ == kStore)
        return 1;
    BlockSettings settings{method_, 3, false};
    uint8_t head[4];
    if (method_ == kPPM && window_.CopyAt(0, head, sizeof head, false) == sizeof head)
        order_ = settings.Order = head[3] >> 2 & 0xF;  // after the flag and the length
    const uint64_t share = CoderShare(settings, MaxBlockSize, false) + 2 * uint64_t{MaxBlockSize};
    return CrewThreads(report_, wanted, share, "Decoding");
}

// The read-ahead holds a full block's start for each job and one more, or
// the most bytes allowed, or the end of the input.
bool DecodeCrew::ReadAheadComplete() const
{
    return window_.Ended() || window_.End() >= chain_ / 8 + readAhead_ || found_.size() > jobs_.size();
}

bool DecodeCrew::WantInput() const
{
    return !window_.Ended() && (!ReadAheadComplete() || window_.Hungry());
}

bool DecodeCrew::ReadPiece()
{
    size_t size = 0;
    const uint8_t* const piece = window_.ReadMore(source_, sourceUser_, &size);
    if (piece == nullptr)
        return false;
    scanner_.Scan(piece, size, &unchecked_);
    CheckFound();
    return true;
}

DecodeCrew::Job* DecodeCrew::Find(uint64_t start) const
{
    for (Job* job : launched_) {
        if (job->Start == start)
            return job;
    }
    return nullptr;
}

// Launched, or to be launched as a full block.
bool DecodeCrew::Known(uint64_t start) const
{
    return Find(start) != nullptr || std::binary_search(found_.begin(), found_.end(), start);
}

bool DecodeCrew::Launch(uint64_t start, Kind kind)
{
    if (free_.empty())
        return false;
    Job* const job = free_.back();
    free_.pop_back();
    job->Start = start;
    job->Role = kind;
    job->Cursor = start / 8;
    job->EarlyEnd.store(kNoEnd, std::memory_order_relaxed);
    job->Done.store(false, std::memory_order_relaxed);
    job->Cancelled.store(false, std::memory_order_relaxed);
    job->Messages.Clear();
    launched_.push_back(job);
    pool_->Submit(job);
    return true;
}

void DecodeCrew::Reclaim(Job* job)
{
    launched_.erase(std::find(launched_.begin(), launched_.end(), job));
    free_.push_back(job);
}

// Makes room for the chain's block: the result the chain would reach last
// is given up.
bool DecodeCrew::EvictOne()
{
    Job* last = nullptr;
    for (Job* job : launched_) {
        if (job->Done.load(std::memory_order_acquire) && (last == nullptr || job->Start > last->Start))
            last = job;
    }
    if (last == nullptr)
        return false;
    Reclaim(last);
    return true;
}

void DecodeCrew::Schedule()
{
    DropFalseFinds();
    // Results the chain has passed are of no more use; work on them stops
    // at the next read.
    for (size_t i = launched_.size(); i-- > 0;) {
        Job* const job = launched_[i];
        if (job->Start >= chain_)
            continue;
        if (job->Done.load(std::memory_order_acquire))
            Reclaim(job);
        else
            job->Cancelled.store(true, std::memory_order_relaxed);
    }
    found_.erase(found_.begin(), std::lower_bound(found_.begin(), found_.end(), chain_));
    if (Find(chain_) == nullptr && (!free_.empty() || EvictOne()))
        Launch(chain_, Kind::kChain);
    LaunchFollowing();
    // Finds are launched once the read-ahead is complete, so that the last
    // one can go first when the input's end is in sight.
    if (ReadAheadComplete())
        LaunchFound();
}

// The block after one whose end is known, when it is not a full block
// found already: the last block, or a stream of shorter blocks. A block
// that follows one decoded on speculation is followed no further unless the
// chain reaches it.
void DecodeCrew::LaunchFollowing()
{
    for (size_t i = 0; i < launched_.size() && !free_.empty(); i++) {
        const Job* const job = launched_[i];
        if (job->Role == Kind::kFollowing && job->Start != chain_)
            continue;
        const uint64_t end = KnownEnd(*job);
        if (end != kNoEnd && end >= chain_ && !Known(end))
            Launch(end, Kind::kFollowing);
    }
}

// Where the block after a job's starts, as far as it can be trusted: once
// the job has decoded a sound block; for BWT as soon as its data has been
// read (a false find rarely gets that far, and the sort it then undoes is
// most of the work).
uint64_t DecodeCrew::KnownEnd(const Job& job) const
{
    if (job.Done.load(std::memory_order_acquire)) {
        if (job.Outcome != Status::kOk || job.Step != BlockStep::kBlock)
            return kNoEnd;
        return !job.Block.Damaged || job.Start == chain_ ? job.End : kNoEnd;
    }
    return method_ == kBWT ? job.EarlyEnd.load(std::memory_order_acquire) : kNoEnd;
}

// Whether a find looks like a block's start to the method: 1 yes, 0 no, -1
// not known before more input comes.
int DecodeCrew::Plausible(uint64_t start)
{
    uint8_t bytes[12] = {};
    const long got = window_.CopyAt(start / 8, bytes, sizeof bytes, false);
    if (got < static_cast<long>(sizeof bytes) && !window_.Ended())
        return -1;
    uint64_t high = 0;
    for (int i = 0; i < 8; i++)
        high = high << 8 | bytes[i];
    uint64_t low = 0;
    for (int i = 8; i < 12; i++)
        low = low << 8 | bytes[i];
    // The 64 bits after the 26 of the block's flag and length.
    const int shift = static_cast<int>(start % 8) + kFullBlockBits;
    const uint64_t after = high << shift | low << 32 >> (64 - shift);
    return MayStartFullBlock(method_, after, order_) ? 1 : 0;
}

// A find whose block did not decode soundly was no block's start (or a
// damaged one, which the chain decodes again when it gets there): it gives
// up its place as the last find, for the one before it.
void DecodeCrew::DropFalseFinds()
{
    for (size_t i = launched_.size(); i-- > 0;) {
        Job* const job = launched_[i];
        if (job->Role != Kind::kFound || job->Start == chain_ || !job->Done.load(std::memory_order_acquire))
            continue;
        if (job->Outcome == Status::kOk && job->Step == BlockStep::kBlock && !job->Block.Damaged)
            continue;
        const auto at = std::lower_bound(found_.begin(), found_.end(), job->Start);
        if (at != found_.end() && *at == job->Start)
            found_.erase(at);
        Reclaim(job);
    }
}

// Keeps the finds that look like a block's start to the method, once the
// bits that tell have come.
void DecodeCrew::CheckFound()
{
    size_t checked = 0;
    while (checked < unchecked_.size() && unchecked_[checked] < chain_)
        checked++;
    for (; checked < unchecked_.size(); checked++) {
        const int plausible = Plausible(unchecked_[checked]);
        if (plausible < 0)
            break;
        if (plausible > 0)
            found_.push_back(unchecked_[checked]);
    }
    unchecked_.erase(unchecked_.begin(), unchecked_.begin() + static_cast<std::ptrdiff_t>(checked));
}

// Finds are launched in order, but once the rest of the stream is in the
// window and every find left can be in flight at once, the last ones go
// first: the block after the last full one, the last of the stream, cannot
// start before that one ends, and a false find there fails soon.
void DecodeCrew::LaunchFound()
{
    if (window_.Ended())
        CheckFound();
    std::vector<uint64_t> waiting;
    for (const uint64_t start : found_) {
        if (Find(start) == nullptr)
            waiting.push_back(start);
    }
    if (window_.Ended() && unchecked_.empty() && waiting.size() <= free_.size())
        std::reverse(waiting.begin(), waiting.end());
    for (size_t i = 0; i < waiting.size() && !free_.empty(); i++)
        Launch(waiting[i], Kind::kFound);
}

bool DecodeCrew::Consume(Job& job, bool* ended)
{
    job.Messages.PassOn(report_);
    if (job.Outcome != Status::kOk)
        return report_.Fail(job.Outcome, "%s", job.Failure);
    if (job.Step == BlockStep::kEnd) {
        *ended = true;
        return true;
    }
    if (job.Block.Damaged)
        reader_.CountDamaged();
    // The chain moves on, and the work after it is handed out, before the
    // block is written: a write takes a while. The block's job is out of
    // the others' reach meanwhile.
    launched_.erase(std::find(launched_.begin(), launched_.end(), &job));
    chain_ = job.End;
    window_.DropBefore(chain_ / 8);
    Schedule();
    const bool written = pass_(passUser_, job.Block.Data, job.Block.Size, chain_);
    free_.push_back(&job);
    return written;
}

void DecodeCrew::StopWorkers()
{
    if (pool_ == nullptr)
        return;
    window_.Abort();
    pool_->Close();
    pool_.reset();
    launched_.clear();
    free_.clear();
    jobs_.clear();
    workers_.clear();
}

namespace {

// The owner's own reader of the window, which reads on from the source when
// it reaches the end of what has come.
struct AloneSource {
    InputWindow* Window;
    BitReader::Source Source;
    void* User;
    uint64_t Cursor;
};

long ReadAlone(void* user, uint8_t* buffer, size_t capacity)
{
    auto* const alone = static_cast<AloneSource*>(user);
    for (;;) {
        const long got = alone->Window->CopyAt(alone->Cursor, buffer, capacity, false);
        if (got > 0) {
            alone->Cursor += static_cast<uint64_t>(got);
            alone->Window->DropBefore(alone->Cursor);
        }
        if (got != 0 || alone->Window->Ended())
            return got;
        size_t size = 0;
        alone->Window->ReadMore(alone->Source, alone->User, &size);
    }
}

}  // namespace

// One thread from the chain's position on, as without a crew.
void DecodeCrew::RunAlone()
{
    AloneSource alone{&window_, source_, sourceUser_, chain_ / 8};
    BitReader in(ReadAlone, &alone, &report_);
    const uint64_t from = chain_ / 8 * 8;
    if (chain_ % 8 != 0)
        in.GetBits(static_cast<int>(chain_ % 8));
    const uint8_t* data = nullptr;
    size_t size = 0;
    StreamReader::Step step;
    while ((step = reader_.DecodeBlock(in, &data, &size)) == StreamReader::Step::kBlock) {
        if (!pass_(passUser_, data, size, from + in.BitPosition()))
            return;
    }
    if (step != StreamReader::Step::kEnd)
        return;
    in.AlignToByte();
    rest_.assign(in.BufferedData(), in.BufferedData() + in.BufferedBytes());
    KeepRest(alone.Cursor);
}

// Appends what the window holds from byte `from` on.
void DecodeCrew::KeepRest(uint64_t from)
{
    uint8_t piece[1 << 16];
    long got;
    while ((got = window_.CopyAt(from, piece, sizeof piece, false)) > 0) {
        rest_.insert(rest_.end(), piece, piece + got);
        from += static_cast<uint64_t>(got);
    }
}

// ---- A worker's side ----

long DecodeCrew::ReadForJob(void* user, uint8_t* buffer, size_t capacity)
{
    auto* const job = static_cast<Job*>(user);
    if (job->Cancelled.load(std::memory_order_relaxed))
        return -1;
    const long got = job->Crew->window_.CopyAt(job->Cursor, buffer, capacity, true);
    if (got > 0)
        job->Cursor += static_cast<uint64_t>(got);
    return got;
}

void DecodeCrew::TellEnd(void* user, uint64_t bitPosition)
{
    auto* const job = static_cast<Job*>(user);
    const uint64_t end = job->Start / 8 * 8 + bitPosition + static_cast<uint64_t>(TrailerBits(job->Crew->method_));
    job->EarlyEnd.store(end, std::memory_order_release);
    job->Crew->pool_->Signal();
}

void DecodeCrew::Decode(Job& job, int worker)
{
    Worker& w = *workers_[static_cast<size_t>(worker)];
    Report& report = w.report;
    RunCrewJob(report, job, [&] {
        BitReader in(ReadForJob, &job, &report);
        if (job.Start % 8 != 0)
            in.GetBits(static_cast<int>(job.Start % 8));
        const DataEndNotice notice{TellEnd, &job};
        job.Step = DecodeStreamBlock(w.coder, report, in, method_, job.Buffer, &job.Block, &notice);
        job.End = job.Start / 8 * 8 + in.BitPosition();
    });
}
