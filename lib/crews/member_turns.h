// SPDX-License-Identifier: MIT
// What the archive's reader and writer share when a member crew works for
// them: the ring of members in flight in the archive's order, the charges
// made at a member's turn, and the caller's progress function told how far
// the member whose turn it is has come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "crews/member_crew.h"
#include "foundation/report.h"

// Bytes read ahead, per worker, beyond the member whose turn it is: a
// member larger than that is read when it is the only one in flight.
constexpr uint64_t kReadAheadPerWorker = uint64_t{64} << 20;

// The jobs of a walk: a ring, in the archive's order.
template <typename Job>
struct JobRing {
    explicit JobRing(int slots) : jobs(static_cast<size_t>(slots))
    {
        for (std::unique_ptr<Job>& job : jobs)
            job = std::make_unique<Job>();
    }
    Job& At(uint64_t k) { return *jobs[k % jobs.size()]; }
    bool Full() const { return fetched - turned == jobs.size(); }
    std::vector<std::unique_ptr<Job>> jobs;
    uint64_t fetched = 0;  // jobs filled so far
    uint64_t turned = 0;   // jobs whose turn has come and gone
    uint64_t bytes = 0;    // bytes held by the jobs in flight
};

// What one thread charges at a member's turn for a buffer of `bytes`, as an
// allocation of that size would: on a refusal the workers rest (their
// memory goes back) and the charge is tried again, alone.
bool ChargeTurn(Report& report, MemberCrew* crew, size_t bytes);
// Gives `bytes` back to the report's budget.
void GiveBack(Report& report, uint64_t bytes);

// Told how far a member has come: `done` bytes of its file, or the stage
// where bytes do not tell (null otherwise).
using ProgressFn = void (*)(void* user, uint64_t done, const char* stage);

// The caller's progress function, told how far the member whose turn it is
// has come: by the calling thread's own coder as it goes, or, for a member
// coded on a worker, while the turn waits for it.
class ProgressHook {
public:
    // `fn` (null: none) is told from now on of the work of `report`'s coders.
    void Set(Report& report, ProgressFn fn, void* user);
    bool On() const { return fn_ != nullptr; }
    // A new member's turn.
    void Start();
    // Waits for a member coded on a worker, telling how far it has come.
    void WaitFor(MemberCrew& crew, MemberCrew::Job& job);

private:
    void Tell(const WorkTally& tally);

    ProgressFn fn_ = nullptr;
    void* user_ = nullptr;
    WorkTally own_;  // the calling thread's coder tells this one
    uint64_t lastDone_ = 0;
    const char* lastStage_ = nullptr;
};
