// SPDX-License-Identifier: MIT
#include "crews/member_crew.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/bit_reader.h"
#include "foundation/memory.h"

// Codes archive members on a pool of threads, each with its own report and coders charged to the
// parent's budget. Submit starts the threads when there are none and queues the job, Run codes it
// with the worker of that thread's index, and WaitFor blocks until its Done flag is set. Rest ends
// the threads and frees the coders.
struct MemberCrew::Worker {
    explicit Worker(Report& parent) : report(nullptr, nullptr, parent.Verbose()), encoder(report), decoder(report)
    {
        report.SetBudget(parent.Budget());
    }
    Report report;
    BlockEncoder encoder;
    BlockDecoder decoder;
};

MemberCrew::MemberCrew(Report& parent, const BlockSettings& settings, int delta, int workers, bool encoding)
    : parent_(parent), settings_(settings), delta_(delta), workers_(workers), encoding_(encoding)
{
}

MemberCrew::~MemberCrew()
{
    Rest();
}

void MemberCrew::Submit(Job& job)
{
    if (pool_ == nullptr) {
        // The workers exist before the pool does, since Run indexes crew_ without a lock.
        for (int w = 0; w < workers_; w++)
            crew_.push_back(std::make_unique<Worker>(parent_));
        pool_ = std::make_unique<WorkerPool<Job>>(workers_, 2 * workers_, [this](Job& j, int w) { Run(j, w); });
    }
    job.Done.store(false, std::memory_order_relaxed);
    job.Tally.Reset();
    job.Tally.News = [](void* pool) { static_cast<WorkerPool<Job>*>(pool)->Signal(); };
    job.Tally.User = pool_.get();
    pool_->Submit(&job);
}

void MemberCrew::WaitFor(Job& job, const std::function<void()>& news)
{
    if (job.Done.load(std::memory_order_acquire))
        return;
    // The event count is read before Done is checked again, so a job that finishes in between is
    // not slept through.
    uint32_t seen = pool_->Events();
    while (!job.Done.load(std::memory_order_acquire)) {
        pool_->WaitForEvent(seen);
        seen = pool_->Events();
        if (news)
            news();
    }
}

void MemberCrew::Rest()
{
    if (pool_ == nullptr)
        return;
    pool_->Close();
    // The threads go before crew_, whose coders they use.
    pool_.reset();
    crew_.clear();
}

void MemberCrew::Run(Job& job, int worker)
{
    Worker& w = *crew_[static_cast<size_t>(worker)];
    w.report.SetTally(watched_ ? &job.Tally : nullptr);
    RunCrewJob(w.report, job, [&] {
        if (encoding_)
            Encode(job, w);
        else
            Decode(job, w);
    });
}

// The delta filter and some methods change the data they code: they code a
// copy.
void MemberCrew::Encode(Job& job, Worker& worker)
{
    Report& report = worker.report;
    // kStore codes job.Data in place even with a delta of 4; another method with that delta gets a
    // copy, which keeps the input fit for coding again.
    const bool changes = settings_.Method != kStore && (delta_ != 0 || ChangesBlock(settings_.Method));
    uint8_t* data = job.Data;
    if (changes && job.DataSize > 0) {
        data = static_cast<uint8_t*>(Allocate(report, job.DataSize, "File"));
        if (data == nullptr)
            return;
        memcpy(data, job.Data, job.DataSize);
    }
    job.Bits.Clear();
    if (EncodeMember(worker.encoder, job.Bits, data, job.DataSize, settings_, delta_, &job.Header) &&
        job.Bits.Failed())
        report.Fail(Status::kNoMemory, "write error on the archive");
    if (data != job.Data)
        Release(report, data, job.DataSize);
}

void MemberCrew::Decode(Job& job, Worker& worker)
{
    BitReader in(job.Coded.data(), job.Coded.size(), &worker.report);
    DecodeMember(worker.decoder, worker.report, in, job.Header, job.Data);
    // Running out of bytes counts only when Coded stops short of the archive's end.
    job.Incomplete = (in.Failed() || in.AtEnd()) && !job.CodedToEnd;
}
