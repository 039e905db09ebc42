// SPDX-License-Identifier: MIT
#include "crews/decode_crew.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <new>

#include "crews/alone_steps.h"
#include "crews/crew_job.h"
#include "framing/stream_block.h"

namespace {

constexpr uint64_t kNoEnd = UINT64_MAX;
// A worker's reads of the input: small, so that work on a place the walk
// will not ask for stops soon, and the walk's block tells often how far it
// has come.
constexpr size_t kJobRead = size_t{1} << 14;
// The bits a reader may hold, given but not used, when it asks for more.
constexpr uint64_t kReaderHeldBits = 128;

}  // namespace

struct DecodeCrew::Job : StepRecord {
    DecodeCrew* Crew = nullptr;
    DecodeCrew::Kind Role = DecodeCrew::Kind::kChain;
    uint64_t Cursor = 0;  // the next byte its reader takes from the window
    // Where the next block starts, told by the worker as soon as it knows.
    std::atomic<uint64_t> EarlyEnd{kNoEnd};
    // The bits its decoder has used for certain: the step ends no earlier.
    std::atomic<uint64_t> Passed{0};
    // Set when the walk will not ask for it: its reads fail from then on.
    std::atomic<bool> Cancelled{false};
    // Its reader was given input: it did work.
    std::atomic<bool> Began{false};
    // The owner's: the walk asked for it, or holds it; it was given up for
    // room.
    bool Asked = false;
    bool Taken = false;
    bool GivenUp = false;
};

struct DecodeCrew::Worker {
    explicit Worker(Report& parent) : report(nullptr, nullptr, parent.Verbose()), coder(report)
    {
        report.SetBudget(parent.Budget());
    }
    Report report;
    BlockDecoder coder;
};

DecodeCrew::DecodeCrew(Report& report, int method, int threads)
    : report_(report),
      method_(method),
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

void DecodeCrew::Run(BlockChain& chain, BitReader::Source source, void* user)
{
    source_ = source;
    sourceUser_ = user;
    chain_ = &chain;
    ReadPiece();
    const int workers = WorkersFor(threads_);
    if (workers < 2) {
        RunAlone(chain);
        return;
    }
    StartWorkers(workers);
    for (;;) {
        const uint32_t seen = pool_->Events();
        Schedule();
        const BlockChain::Result result = chain.Advance(*this);
        if (alone_) {
            // A block's share was too small: it and the rest are decoded
            // again with the memory of all.
            StopWorkers();
            RunAlone(chain);
            break;
        }
        if (result != BlockChain::Result::kWaiting)
            break;
        if (WantInput())
            ReadPiece();
        else
            pool_->WaitForEvent(seen);
    }
    StopWorkers();
    SayCounts();
}

// As many workers as asked for, and as the memory limit leaves room for,
// each with its coder and two blocks' room (its records, its part of the
// read-ahead). PPM's share follows from its order, which the first block
// names.
int DecodeCrew::WorkersFor(int threads)
{
    const int wanted = threads;
    if (wanted < 2 || method_ == kStore)
        return 1;
    uint8_t head[4] = {};
    Copy(0, head, sizeof head);
    order_ = FirstBlockOrder(method_, head);
    const BlockSettings settings{method_, order_, false};
    const uint64_t share = CoderShare(settings, MaxBlockSize, false) + 2 * uint64_t{MaxBlockSize};
    return CrewThreads(report_, wanted, share, "Decoding");
}

void DecodeCrew::StartWorkers(int workers)
{
    workerCount_ = workers;
    for (int w = 0; w < workers; w++)
        workers_.push_back(std::make_unique<Worker>(report_));
    // A block for each worker, and one more: done ahead, or being written
    // while the workers go on. Each holds a block's bytes once used.
    jobs_.resize(static_cast<size_t>(workers + 1));
    for (std::unique_ptr<Job>& job : jobs_) {
        job = std::make_unique<Job>();
        job->Crew = this;
        free_.push_back(job.get());
    }
    readAhead_ = (jobs_.size() + 2) * uint64_t{MaxBlockSize};
    pool_ = std::make_unique<WorkerPool<Job>>(workers, static_cast<int>(jobs_.size()),
                                              [this](Job& job, int worker) { Decode(job, worker); });
}

// The read-ahead holds a full block's start for each job and one more, or
// the most bytes allowed, or the end of the input.
bool DecodeCrew::ReadAheadComplete() const
{
    if (window_.Ended() || window_.End() >= chain_->Needed() / 8 + readAhead_)
        return true;
    const auto launchable = std::count_if(found_.begin(), found_.end(), [this](const Place& p) { return Launchable(p); });
    return static_cast<size_t>(launchable) > jobs_.size();
}

bool DecodeCrew::WantInput() const
{
    return !window_.Ended() && (!ReadAheadComplete() || window_.Hungry() || walkHungry_);
}

bool DecodeCrew::ReadPiece()
{
    walkHungry_ = false;
    size_t size = 0;
    const uint8_t* const piece = window_.ReadMore(source_, sourceUser_, &size);
    if (piece == nullptr)
        return false;
    scanner_.Scan(piece, size, &unchecked_);
    CheckFound();
    return true;
}

// The job at `start` that the walk may take, if one was launched.
DecodeCrew::Job* DecodeCrew::Find(uint64_t start) const
{
    for (Job* job : launched_) {
        if (job->Start == start && !job->Cancelled.load(std::memory_order_relaxed))
            return job;
    }
    return nullptr;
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
    job->Step = BlockStep::kFailed;
    job->Block = DecodedBlock{};
    job->EarlyEnd.store(kNoEnd, std::memory_order_relaxed);
    job->Passed.store(start, std::memory_order_relaxed);
    job->Done.store(false, std::memory_order_relaxed);
    job->Cancelled.store(false, std::memory_order_relaxed);
    job->Began.store(false, std::memory_order_relaxed);
    job->Asked = kind == Kind::kChain;
    job->Taken = false;
    job->GivenUp = false;
    job->Messages.Clear();
    // A place decoded before and given up for room: the work is done again.
    const auto before = std::find(givenUp_.begin(), givenUp_.end(), start);
    if (before != givenUp_.end()) {
        givenUp_.erase(before);
        superseded_++;
    }
    launched_.push_back(job);
    pool_->Submit(job);
    return true;
}

// Counts what the job did, and frees its record.
void DecodeCrew::Reclaim(Job* job, bool used)
{
    if (job->Began.load(std::memory_order_relaxed) && job->Step != BlockStep::kEnd) {
        decoded_++;
        if (used)
            used_++;
        else if (job->GivenUp)
            givenUp_.push_back(job->Start);
    }
    job->Taken = false;
    launched_.erase(std::find(launched_.begin(), launched_.end(), job));
    free_.push_back(job);
}

// The walk will not ask for the job: its work stops at its next read.
void DecodeCrew::Drop(Job* job)
{
    if (job->Done.load(std::memory_order_acquire))
        Reclaim(job, false);
    else
        job->Cancelled.store(true, std::memory_order_relaxed);
}

// A record for a place the walk asks for: a result given up, the one the
// walk would reach last (a failed one first), or else work stopped for it.
// False while the room is not there yet.
bool DecodeCrew::MakeRoom()
{
    if (!free_.empty())
        return true;
    Job* done = nullptr;
    Job* running = nullptr;
    const auto later = [](const Job* a, const Job* b) {
        const bool aSound = a->Outcome == Status::kOk && !a->Block.Damaged;
        const bool bSound = b->Outcome == Status::kOk && !b->Block.Damaged;
        return aSound != bSound ? bSound : a->Start > b->Start;
    };
    for (Job* job : launched_) {
        if (job->Taken || job->Asked || job->Cancelled.load(std::memory_order_relaxed))
            continue;
        if (!job->Done.load(std::memory_order_acquire)) {
            if (running == nullptr || job->Start > running->Start)
                running = job;
        } else if (done == nullptr || later(job, done)) {
            done = job;
        }
    }
    if (done != nullptr) {
        done->GivenUp = true;
        Reclaim(done, false);
        return true;
    }
    if (running != nullptr) {
        running->GivenUp = true;
        running->Cancelled.store(true, std::memory_order_relaxed);
    }
    return false;
}

void DecodeCrew::BeforePass()
{
    // Once the workers are stopped, one thread goes on alone.
    if (pool_ != nullptr)
        Schedule();
}

void DecodeCrew::Schedule()
{
    chainAt_.store(chain_->Chained(), std::memory_order_relaxed);
    DropPassed();
    LaunchFollowing();
    // Finds are launched once the read-ahead is complete, so that the last
    // one can go first when the input's end is in sight.
    if (ReadAheadComplete())
        LaunchFound();
}

// Lets go of the work the walk will not ask for: places behind it, places
// inside the block at its place (which it goes on after, unless the block
// is damaged), and, as a guess, places inside a block decoded soundly on
// speculation. Only the places behind are forgotten: a search past damage
// may ask for the others.
void DecodeCrew::DropPassed()
{
    const uint64_t needed = chain_->Needed();
    const uint64_t chained = chain_->Chained();
    uint64_t passed = 0;
    if (chained != kNoBit) {
        if (const Job* const job = Find(chained))
            passed = job->Done.load(std::memory_order_acquire) ? job->End : job->Passed.load(std::memory_order_acquire);
    }
    const auto inChained = [&](uint64_t start) { return chained != kNoBit && start > chained && start < passed; };
    for (size_t i = launched_.size(); i-- > 0;) {
        Job* const job = launched_[i];
        if (job->Taken)
            continue;
        if (job->Cancelled.load(std::memory_order_relaxed)) {
            if (job->Done.load(std::memory_order_acquire))
                Reclaim(job, false);
            continue;
        }
        if (job->Start < needed || inChained(job->Start) || (!job->Asked && InsideSound(job->Start)))
            Drop(job);
    }
    found_.erase(std::remove_if(found_.begin(), found_.end(), [&](const Place& p) { return p.Start < needed; }),
                 found_.end());
    chainedEnd_ = passed;
}

// Whether `start` lies inside a block decoded soundly: no block's start,
// unless that block was none.
bool DecodeCrew::InsideSound(uint64_t start) const
{
    for (const Job* job : launched_) {
        if (job->Done.load(std::memory_order_acquire) && job->Outcome == Status::kOk &&
            job->Step == BlockStep::kBlock && !job->Block.Damaged && job->Start < start && start < job->End)
            return true;
    }
    return false;
}

// The block after one whose end is known, when it is not launched yet: the
// last block, or a stream of shorter blocks. A block that follows one
// decoded on speculation is followed no further unless the walk reaches it.
void DecodeCrew::LaunchFollowing()
{
    const uint64_t needed = chain_->Needed();
    const uint64_t chained = chain_->Chained();
    for (size_t i = 0; i < launched_.size() && !free_.empty(); i++) {
        const Job* const job = launched_[i];
        if (job->Cancelled.load(std::memory_order_relaxed) || (job->Role == Kind::kFollowing && job->Start != chained))
            continue;
        const uint64_t end = KnownEnd(*job);
        if (end != kNoEnd && end >= needed && Find(end) == nullptr)
            Launch(end, Kind::kFollowing);
    }
}

// Where the block after a job's starts, as far as it can be trusted: once
// the job has decoded a sound block (or any block at the walk's place); or
// as soon as its method says where its data ends, before its work is done
// (BWT: a false find rarely gets that far, and the sort it then undoes is
// most of the work).
uint64_t DecodeCrew::KnownEnd(const Job& job) const
{
    if (job.Done.load(std::memory_order_acquire)) {
        if (job.Outcome != Status::kOk || job.Step != BlockStep::kBlock)
            return kNoEnd;
        return !job.Block.Damaged || job.Start == chain_->Chained() ? job.End : kNoEnd;
    }
    return job.EarlyEnd.load(std::memory_order_acquire);
}

// Up to `size` bytes from `offset` that have come.
size_t DecodeCrew::Copy(uint64_t offset, uint8_t* buffer, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const long n = window_.CopyAt(offset + got, buffer + got, size - got, false);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// Whether a find looks like a block's start to the method: 1 yes, 0 no, -1
// not known before more input comes.
int DecodeCrew::Plausible(uint64_t start)
{
    uint8_t bytes[kFullBlockCheckBytes] = {};
    if (Copy(start / 8, bytes, sizeof bytes) < sizeof bytes && !window_.Ended())
        return -1;
    return MayStartFullBlockAt(bytes, start, method_, order_) ? 1 : 0;
}

// Whether a find follows what looks like a block's end; when those bits
// are gone, it may.
bool DecodeCrew::Likely(uint64_t start)
{
    uint8_t bytes[8] = {};
    if (start < kBlockEndBits || Copy((start - kBlockEndBits) / 8, bytes, sizeof bytes) < sizeof bytes)
        return true;
    return EndsLikeBlockAt(bytes, start, method_);
}

// Finds are started on speculation when they follow what looks like a
// block's end, or when the stream never shows such ends (another writer's).
bool DecodeCrew::Launchable(const Place& place) const
{
    return place.Likely || !likelySeen_;
}

// Keeps the finds that look like a block's start to the method, once the
// bits that tell have come.
void DecodeCrew::CheckFound()
{
    const uint64_t needed = chain_ != nullptr ? chain_->Needed() : 0;
    size_t checked = 0;
    while (checked < unchecked_.size() && unchecked_[checked] < needed)
        checked++;
    for (; checked < unchecked_.size(); checked++) {
        const uint64_t start = unchecked_[checked];
        const int plausible = Plausible(start);
        if (plausible < 0)
            break;
        if (plausible > 0) {
            const bool likely = Likely(start);
            found_.push_back(Place{start, likely});
            likelySeen_ = likelySeen_ || (likely && start > 0);
        }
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
    const uint64_t chained = chain_->Chained();
    for (const Place& place : found_) {
        const bool inChained = chained != kNoBit && place.Start > chained && place.Start < chainedEnd_;
        if (Launchable(place) && !inChained && Find(place.Start) == nullptr && !InsideSound(place.Start))
            waiting.push_back(place.Start);
    }
    if (window_.Ended() && unchecked_.empty() && waiting.size() <= free_.size())
        std::reverse(waiting.begin(), waiting.end());
    for (size_t i = 0; i < waiting.size() && !free_.empty(); i++)
        Launch(waiting[i], Kind::kFound);
}

void DecodeCrew::StopWorkers()
{
    if (pool_ == nullptr)
        return;
    window_.Abort();
    pool_->Close();
    pool_.reset();
    // The walk may hold records still; the rest are let go, with their
    // memory.
    for (size_t i = launched_.size(); i-- > 0;) {
        Job* const job = launched_[i];
        if (job->Taken)
            continue;
        // Work given up for one thread's is done again there.
        if (alone_ && job->Began.load(std::memory_order_relaxed) && job->Step != BlockStep::kEnd)
            superseded_++;
        Reclaim(job, false);
    }
    givenUp_.clear();
    free_.clear();
    jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(), [](const std::unique_ptr<Job>& job) { return !job->Taken; }),
                jobs_.end());
    workers_.clear();
}

// One thread from the walk's place on, as without a crew.
void DecodeCrew::RunAlone(BlockChain& chain)
{
    AloneSteps steps(report_, method_, window_, source_, sourceUser_);
    chain.Advance(steps);
}

void DecodeCrew::SayCounts()
{
    if (report_.Verbose() < 2)
        return;
    const uint64_t dropped = decoded_ - used_;
    report_.Print("Threads = %d, BlocksDecoded = %" PRIu64 ", Dropped = %" PRIu64 ", FalseFinds = %" PRIu64
                  ", Superseded = %" PRIu64 "\n",
                  workerCount_, decoded_, dropped, dropped - superseded_, superseded_);
}

// ---- What the walk asks ----

StepRecord* DecodeCrew::StepAt(uint64_t start)
{
    Job* const job = Find(start);
    if (job == nullptr) {
        if (MakeRoom())
            Launch(start, Kind::kChain);
        return nullptr;
    }
    job->Asked = true;
    if (!job->Done.load(std::memory_order_acquire))
        return nullptr;
    if (job->Outcome == Status::kMemoryLimit) {
        alone_ = true;
        return nullptr;
    }
    job->Taken = true;
    return job;
}

void DecodeCrew::Release(StepRecord* step)
{
    Reclaim(static_cast<Job*>(step), true);
}

long DecodeCrew::BytesAt(uint64_t offset, uint8_t* buffer, size_t size)
{
    const size_t got = Copy(offset, buffer, size);
    if (got < size && !window_.Ended()) {
        walkHungry_ = true;
        return kNotYet;
    }
    return static_cast<long>(got);
}

void DecodeCrew::Forget(uint64_t needed)
{
    window_.DropBefore(needed / 8);
}

// The finds in order, with those that fail the method's check left out:
// the walk learns of every one after `after`. The ones the crew let go were
// inside blocks the walk went on after.
uint64_t DecodeCrew::NextFullBlock(uint64_t after, int /* order: the crew's own, from the same block */)
{
    CheckFound();
    for (const Place& place : found_) {
        if (place.Start > after)
            return place.Start;
    }
    if (!unchecked_.empty() || !window_.Ended()) {
        walkHungry_ = true;
        return kNotYetBit;
    }
    return kNoBit;
}

// ---- A worker's side ----

long DecodeCrew::ReadForJob(void* user, uint8_t* buffer, size_t capacity)
{
    auto* const job = static_cast<Job*>(user);
    DecodeCrew& crew = *job->Crew;
    if (job->Cancelled.load(std::memory_order_relaxed))
        return -1;
    // The reader asks for more only once it has used all it was given but
    // a few bits.
    const uint64_t used = 8 * job->Cursor > kReaderHeldBits ? 8 * job->Cursor - kReaderHeldBits : 0;
    if (used > job->Start)
        job->Passed.store(used, std::memory_order_release);
    const long got = crew.window_.CopyAt(job->Cursor, buffer, capacity < kJobRead ? capacity : kJobRead, true);
    if (got > 0) {
        job->Cursor += static_cast<uint64_t>(got);
        job->Began.store(true, std::memory_order_relaxed);
    }
    if (job->Start == crew.chainAt_.load(std::memory_order_relaxed))
        crew.pool_->Signal();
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
