// SPDX-License-Identifier: MIT
// MemberCrew: archive members coded or decoded on worker threads, each job
// with the messages and the outcome it would have on one thread, for the
// owner to take back in the archive's order.
//
// A member is one block, coded afresh, so its coding does not depend on the
// members before it. The owner reads the members' bytes (through its own
// callbacks) and writes the results; the workers only code. A job keeps
// its input as it came, so that the owner can code it again alone should
// it meet the memory limit beside the others.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "block/block_coder.h"
#include "crews/crew_job.h"
#include "foundation/bit_writer.h"
#include "foundation/report.h"
#include "foundation/worker_pool.h"
#include "framing/archive_format.h"

class MemberCrew {
public:
    struct Job : CrewJobResult {
        MemberHeader Header;  // coding: the name; decoding: the member
        // Coding: the file, left as it came. Decoding: the bytes made.
        uint8_t* Data = nullptr;
        size_t DataSize = 0;
        // Decoding: the member's coded bytes as read, and whether they reach
        // the end of the archive (else a decoder that wants more must read
        // on, alone).
        std::vector<uint8_t> Coded;
        bool CodedToEnd = false;
        // Coding: the member's data.
        BitWriter Bits;
        bool Incomplete = false;  // decoding: it wanted bytes past Coded
        WorkTally Tally;          // how far its worker is, when the crew is watched
    };

    // `workers` threads that code with `settings` and the delta distance
    // `delta` (already chosen), or decode; their memory is charged to the
    // budget of `parent`.
    MemberCrew(Report& parent, const BlockSettings& settings, int delta, int workers, bool encoding);
    ~MemberCrew();
    MemberCrew(const MemberCrew&) = delete;
    MemberCrew& operator=(const MemberCrew&) = delete;

    int Workers() const { return workers_; }
    // From now on each job's worker tells its progress to the job's tally,
    // and WaitFor wakes at each change.
    void Watch() { watched_ = true; }
    void Submit(Job& job);
    // Waits until the job is done; `news` (may be empty) is called on each
    // wake, for the caller to look at the job's tally.
    void WaitFor(Job& job, const std::function<void()>& news = {});
    // Waits for every job handed in, and ends the workers, whose coders'
    // memory goes back to the budget; the next Submit starts them again.
    void Rest();

private:
    struct Worker;

    void Encode(Job& job, Worker& worker);
    void Decode(Job& job, Worker& worker);
    void Run(Job& job, int worker);

    Report& parent_;
    const BlockSettings settings_;
    const int delta_;
    const int workers_;
    const bool encoding_;
    bool watched_ = false;
    std::vector<std::unique_ptr<Worker>> crew_;
    std::unique_ptr<WorkerPool<Job>> pool_;
};
