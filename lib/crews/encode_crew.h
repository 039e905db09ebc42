// SPDX-License-Identifier: MIT
// EncodeCrew: the blocks of one crunched stream coded on several threads,
// and written in order, joined at bit offsets: the same stream, bit for bit,
// as one thread writes.
//
// Every block starts a fresh model, window and tables, so a block's bits do
// not depend on where it lands; only STORE pads to a byte boundary, and a
// crew never codes STORE. Each worker has its own coder and report; a
// block's messages are held with it and passed on when it is written, so
// they reach the stream's report in block order, as one thread says them.
// The read-ahead is two blocks per worker.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "block/block_coder.h"
#include "foundation/bit_writer.h"
#include "foundation/report.h"
#include "foundation/worker_pool.h"

class EncodeCrew {
public:
    // `workers` threads coding with `settings`; the stream's messages and
    // failures go to `report`, its bits to `out`.
    EncodeCrew(Report& report, BitWriter& out, const BlockSettings& settings, int workers);
    ~EncodeCrew();
    EncodeCrew(const EncodeCrew&) = delete;
    EncodeCrew& operator=(const EncodeCrew&) = delete;

    // The buffer of the next block, MaxBlockSize bytes; null when the
    // report has failed.
    uint8_t* Buffer();
    // Hands the next block over: `size` bytes of the buffer, to be coded
    // with the delta distance `delta` (already chosen). Writes the blocks
    // that are done. False when the report has failed.
    bool Submit(int size, int delta);
    // Writes every block still in flight.
    bool Finish();
    // The input bytes of the blocks written on so far.
    uint64_t Coded() const { return coded_; }

private:
    struct Job;
    struct Worker;

    void Code(Job& job, int worker);
    bool WriteDone(bool wait);
    bool WriteJob(Job& job);
    void CodeAlone(Job& job);
    void StopWorkers();

    Report& report_;
    BitWriter& out_;
    const BlockSettings settings_;
    std::vector<std::unique_ptr<Job>> jobs_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::unique_ptr<WorkerPool<Job>> pool_;
    // After a block met the memory limit, the rest are coded here, alone.
    std::unique_ptr<BlockEncoder> alone_;
    uint64_t submitted_ = 0;
    uint64_t written_ = 0;
    uint64_t coded_ = 0;
};
