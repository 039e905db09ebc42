// SPDX-License-Identifier: MIT
#include "crews/encode_crew.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "crews/crew_job.h"
#include "foundation/memory.h"
#include "framing/stream_block.h"

struct EncodeCrew::Job : CrewJobResult {
    uint8_t* Block = nullptr;  // the input, MaxBlockSize bytes, left as it came
    int Size = 0;
    int Delta = 0;
    BitWriter Bits;  // the coded block, from bit 0
};

struct EncodeCrew::Worker {
    explicit Worker(Report& parent) : report(nullptr, nullptr, parent.Verbose()), coder(report)
    {
        report.SetBudget(parent.Budget());
    }
    ~Worker() { Release(report, scratch, MaxBlockSize); }
    Report report;
    BlockEncoder coder;
    uint8_t* scratch = nullptr;  // the block as the coder changes it
};

EncodeCrew::EncodeCrew(Report& report, BitWriter& out, const BlockSettings& settings, int workers)
    : report_(report), out_(out), settings_(settings)
{
    // Two blocks per worker: one being coded, one read ahead or waiting to
    // be written.
    jobs_.resize(static_cast<size_t>(2 * workers));
    for (std::unique_ptr<Job>& job : jobs_)
        job = std::make_unique<Job>();
    for (int w = 0; w < workers; w++)
        workers_.push_back(std::make_unique<Worker>(report));
    pool_ = std::make_unique<WorkerPool<Job>>(workers, static_cast<int>(jobs_.size()),
                                              [this](Job& job, int worker) { Code(job, worker); });
}

EncodeCrew::~EncodeCrew()
{
    StopWorkers();
    for (std::unique_ptr<Job>& job : jobs_)
        Release(report_, job->Block, MaxBlockSize);
}

// On a worker: codes a copy of the block, so that the block itself can be
// coded again, alone, should this one meet the memory limit.
void EncodeCrew::Code(Job& job, int worker)
{
    Worker& w = *workers_[static_cast<size_t>(worker)];
    Report& report = w.report;
    RunCrewJob(report, job, [&] {
        if (w.scratch == nullptr)
            w.scratch = static_cast<uint8_t*>(Allocate(report, MaxBlockSize, "Cruncher block"));
        if (w.scratch == nullptr)
            return;
        memcpy(w.scratch, job.Block, static_cast<size_t>(job.Size));
        job.Bits.Clear();
        if (EncodeStreamBlock(w.coder, report, job.Bits, w.scratch, job.Size, settings_, job.Delta))
            CheckStreamSink(report, job.Bits);
    });
}

uint8_t* EncodeCrew::Buffer()
{
    Job& job = *jobs_[submitted_ % jobs_.size()];
    if (job.Block == nullptr)
        job.Block = static_cast<uint8_t*>(Allocate(report_, MaxBlockSize, "Cruncher block"));
    return job.Block;
}

bool EncodeCrew::Submit(int size, int delta)
{
    Job& job = *jobs_[submitted_ % jobs_.size()];
    job.Size = size;
    job.Delta = delta;
    job.Done.store(false, std::memory_order_relaxed);
    submitted_++;
    if (pool_ == nullptr) {
        // Alone since a block met the memory limit.
        CodeAlone(job);
        written_++;
        return !report_.Failed();
    }
    pool_->Submit(&job);
    // The next block's buffer is free once the block before it in the
    // same place is written.
    if (!WriteDone(false))
        return false;
    while (submitted_ - written_ == jobs_.size()) {
        if (!WriteDone(true))
            return false;
    }
    return true;
}

bool EncodeCrew::Finish()
{
    while (written_ < submitted_) {
        if (!WriteDone(true))
            return false;
    }
    return true;
}

// Writes the blocks done, in order; with `wait`, at least the next one.
bool EncodeCrew::WriteDone(bool wait)
{
    while (written_ < submitted_) {
        Job& job = *jobs_[written_ % jobs_.size()];
        if (!job.Done.load(std::memory_order_acquire)) {
            if (!wait)
                return true;
            uint32_t seen = pool_->Events();
            while (!job.Done.load(std::memory_order_acquire)) {
                pool_->WaitForEvent(seen);
                seen = pool_->Events();
            }
        }
        wait = false;
        if (!WriteJob(job))
            return false;
        written_++;
    }
    return true;
}

bool EncodeCrew::WriteJob(Job& job)
{
    if (job.Outcome == Status::kMemoryLimit) {
        // Its share was too small: the block is coded again with the memory
        // of all, and so is every later one. Its messages are said again.
        job.Messages.Clear();
        CodeAlone(job);
        return !report_.Failed();
    }
    job.Messages.PassOn(report_);
    job.Messages.Clear();
    if (job.Outcome != Status::kOk)
        return report_.Fail(job.Outcome, "%s", job.Failure);
    out_.AppendBits(job.Bits);
    coded_ += static_cast<uint64_t>(job.Size);
    return CheckStreamSink(report_, out_);
}

void EncodeCrew::CodeAlone(Job& job)
{
    StopWorkers();
    if (alone_ == nullptr)
        alone_ = std::make_unique<BlockEncoder>(report_);
    if (EncodeStreamBlock(*alone_, report_, out_, job.Block, job.Size, settings_, job.Delta)) {
        coded_ += static_cast<uint64_t>(job.Size);
        CheckStreamSink(report_, out_);
    }
}

// Every block handed over is coded (or failed) once the workers are
// joined; their memory goes back to the budget.
void EncodeCrew::StopWorkers()
{
    if (pool_ == nullptr)
        return;
    pool_->Close();
    pool_.reset();
    workers_.clear();
}
