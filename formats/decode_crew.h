// DecodeCrew: the blocks of one crunched stream decoded on several threads,
// handed out in order, with the messages, the damage and the outcome that
// one thread gives.
//
// A block carries no coded size: where it ends is known only once it is
// decoded. But every full block starts with the same 26 bits (the block
// flag and the length MaxBlockSize), so the crew looks for them in the
// input read ahead and decodes from each place found, on speculation.
// The chain of blocks is then followed from the first: the block at the
// chain's position is taken when one was decoded from there, and the chain
// moves to where it ends. A result whose start the chain never reaches was
// a false find, and is dropped without a trace; a block decoded at the
// chain's position is the very block one thread decodes there, damage and
// messages included, since every block starts afresh.
//
// Blocks that are not full (the last one; every one, in a stream from
// another writer) are decoded from where the block before them ends, as
// soon as that is known: at the end of its data, and for BWT before the
// sort is undone, so that the two overlap. STORE streams are left to one
// thread: there is nothing to share out.
//
// The read-ahead, the blocks in flight and their memory grow with the
// number of workers only. A block whose coder meets the memory limit is
// decoded again alone, with the memory of all, and so is the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/block_coder.h"
#include "formats/input_window.h"
#include "formats/stream_format.h"
#include "foundation/bit_reader.h"
#include "foundation/report.h"
#include "foundation/worker_pool.h"

class DecodeCrew {
public:
    // Takes a decoded block's bytes, and the bit after the block counted
    // from the source's start; false when they could not be written (the
    // report has failed then).
    using Pass = bool (*)(void* user, const uint8_t* data, size_t size, uint64_t endBit);

    // For the stream whose header `reader` has read; its messages and
    // failures go to `report`, its damaged blocks are counted by `reader`.
    // `threads` as in the settings (0: one per core).
    DecodeCrew(Report& report, StreamReader& reader, int threads);
    ~DecodeCrew();
    DecodeCrew(const DecodeCrew&) = delete;
    DecodeCrew& operator=(const DecodeCrew&) = delete;

    // Reads the blocks from `source` (which stands right after the header)
    // to the end bit and hands each to `pass`. Returns when the stream has
    // ended or the report has failed.
    void Run(BitReader::Source source, void* user, Pass pass, void* passUser);
    // After a Run that reached the end bit: the bytes read from the source
    // after the end bit's byte, which belong to whatever follows the stream.
    std::vector<uint8_t> TakeRest() { return std::move(rest_); }

private:
    struct Job;
    struct Worker;
    enum class Kind { kChain, kFound, kFollowing };

    int WorkersFor(int threads);
    bool ReadPiece();
    void Schedule();
    bool Launch(uint64_t start, Kind kind);
    Job* Find(uint64_t start) const;
    bool Known(uint64_t start) const;
    void Reclaim(Job* job);
    bool EvictOne();
    int Plausible(uint64_t start);
    void CheckFound();
    void LaunchFound();
    void LaunchFollowing();
    uint64_t KnownEnd(const Job& job) const;
    void DropFalseFinds();
    bool Consume(Job& job, bool* ended);
    void Decode(Job& job, int worker);
    static long ReadForJob(void* user, uint8_t* buffer, size_t capacity);
    static void TellEnd(void* user, uint64_t bitPosition);
    void StopWorkers();
    void RunAlone();
    void KeepRest(uint64_t from);
    bool ReadAheadComplete() const;
    bool WantInput() const;

    Report& report_;
    StreamReader& reader_;
    const int method_;
    int order_ = 3;  // PPM's, as the first block names it
    const int threads_;
    BitReader::Source source_ = nullptr;
    void* sourceUser_ = nullptr;
    Pass pass_ = nullptr;
    void* passUser_ = nullptr;

    std::unique_ptr<WorkerPool<Job>> pool_;
    InputWindow window_;
    FullBlockScanner scanner_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::unique_ptr<Job>> jobs_;
    std::vector<Job*> free_;
    std::vector<Job*> launched_;
    std::vector<uint64_t> unchecked_;  // places that look like a full block's start
    std::vector<uint64_t> found_;      // those the method's first bits confirm, in order
    uint64_t readAhead_ = 0;       // bytes read ahead of the chain
    uint64_t chain_ = 0;           // the bit where the next block starts
    std::vector<uint8_t> rest_;    // read past the end bit's byte
};
