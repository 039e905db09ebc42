// SPDX-License-Identifier: MIT
// DecodeCrew: the blocks of one crunched stream decoded on several threads
// for the walk of one thread (BlockChain), which takes them in order, with
// the messages, the damage and the outcome that one thread gives.
//
// A block carries no coded size: where it ends is known only once it is
// decoded. But every full block starts with the same 26 bits (the block
// flag and the length MaxBlockSize), so the crew looks for them in the
// input read ahead and decodes from the places found, on speculation. The
// walk takes a step when one was decoded at its place; every block starts
// afresh, so the step is the very one one thread decodes there.
//
// A block is decoded once, unless a place found was no block's start (a
// false find):
// - The walk goes on from the end of the block at its place (unless that
//   block is damaged), so as the block's reader passes a find, the work on
//   it is stopped (at its next read), and it is not started.
// - A block decoded soundly on speculation is most likely one: the finds
//   inside it are not started either.
// - Where the stream shows it (PPM's code ends in sixteen zero bits, before
//   the delta distance and the checksum), only the finds that follow such
//   an end are started.
// - A result is given up only when the walk needs a place that no worker
//   has started and every record is taken: the one the walk reaches last.
// Blocks that are not full (the last one; every one, in a stream from
// another writer) are decoded from where the block before them ends, as
// soon as that is known: at the end of its data, and for BWT before the
// sort is undone, so that the two overlap. STORE streams are left to one
// thread: there is nothing to share out.
//
// The read-ahead, the blocks in flight and their memory grow with the
// number of workers only. A block whose coder meets the memory limit is
// decoded again alone, with the memory of all, and so is the rest. At -v 2
// the crew says at the end how many blocks it decoded, and how many of
// them it dropped and why.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "block/block_coder.h"
#include "crews/block_chain.h"
#include "crews/input_window.h"
#include "foundation/bit_reader.h"
#include "foundation/report.h"
#include "foundation/worker_pool.h"

class DecodeCrew : public ChainSteps {
public:
    // For the stream whose header `reader` has read; its messages and
    // failures go to `report`. It takes up to `threads` threads.
    DecodeCrew(Report& report, int method, int threads);
    ~DecodeCrew() override;
    DecodeCrew(const DecodeCrew&) = delete;
    DecodeCrew& operator=(const DecodeCrew&) = delete;

    // Walks `chain` through the blocks read from `source` (which stands
    // right after the header) until the stream has ended or the report has
    // failed.
    void Run(BlockChain& chain, BitReader::Source source, void* user);
    // Hands the work after the walk's place out: called before a block is
    // written, which takes a while.
    void BeforePass();
    // After Run: the input read from `offset` (in bytes) on.
    std::vector<uint8_t> HeldFrom(uint64_t offset) { return window_.HeldFrom(offset); }

    StepRecord* StepAt(uint64_t start) override;
    void Release(StepRecord* step) override;
    long BytesAt(uint64_t offset, uint8_t* buffer, size_t size) override;
    void Forget(uint64_t needed) override;
    uint64_t NextFullBlock(uint64_t after, int order) override;

private:
    struct Job;
    struct Worker;
    struct Place {
        uint64_t Start;
        bool Likely;  // follows what looks like a block's end
    };
    enum class Kind { kChain, kFound, kFollowing };

    int WorkersFor(int threads);
    void StartWorkers(int workers);
    bool ReadPiece();
    void Schedule();
    bool Launch(uint64_t start, Kind kind);
    Job* Find(uint64_t start) const;
    void Reclaim(Job* job, bool used);
    void Drop(Job* job);
    bool MakeRoom();
    void DropPassed();
    bool InsideSound(uint64_t start) const;
    size_t Copy(uint64_t offset, uint8_t* buffer, size_t size);
    int Plausible(uint64_t start);
    bool Likely(uint64_t start);
    bool Launchable(const Place& place) const;
    void CheckFound();
    void LaunchFound();
    void LaunchFollowing();
    uint64_t KnownEnd(const Job& job) const;
    void Decode(Job& job, int worker);
    static long ReadForJob(void* user, uint8_t* buffer, size_t capacity);
    static void TellEnd(void* user, uint64_t bitPosition);
    void StopWorkers();
    void RunAlone(BlockChain& chain);
    void SayCounts();
    bool ReadAheadComplete() const;
    bool WantInput() const;

    Report& report_;
    const int method_;
    int order_ = 3;  // PPM's, as the first block names it
    const int threads_;
    BitReader::Source source_ = nullptr;
    void* sourceUser_ = nullptr;
    BlockChain* chain_ = nullptr;

    std::unique_ptr<WorkerPool<Job>> pool_;
    InputWindow window_;
    FullBlockScanner scanner_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::unique_ptr<Job>> jobs_;
    std::vector<Job*> free_;
    std::vector<Job*> launched_;    // in flight, done, or taken by the walk
    std::vector<uint64_t> unchecked_;  // places that look like a full block's start
    std::vector<Place> found_;         // those the method's first bits confirm, in order
    bool likelySeen_ = false;          // a find followed what looks like a block's end
    uint64_t readAhead_ = 0;           // bytes read ahead of the walk
    bool walkHungry_ = false;          // the walk waits for input
    uint64_t chainedEnd_ = 0;          // how far the block at the walk's place has surely come
    bool alone_ = false;               // a block met the memory limit
    int workerCount_ = 0;
    // The walk's place, for the workers: its block's reader tells the owner
    // as it goes, so that the finds it passes are let go.
    std::atomic<uint64_t> chainAt_{kNoBit};

    // What the workers did: blocks decoded, those the walk used, those
    // given up for room (and decoded again later, superseded).
    uint64_t decoded_ = 0;
    uint64_t used_ = 0;
    uint64_t superseded_ = 0;
    std::vector<uint64_t> givenUp_;
};
