// SPDX-License-Identifier: MIT
// What a crew's job brings back from its worker: the messages said while it
// ran, held for its turn in the stream or archive, and its outcome.
#pragma once

#include <atomic>
#include <cstdio>

#include "foundation/memory.h"
#include "foundation/report.h"
#include "foundation/worker_pool.h"

struct CrewJobResult {
    HeldMessages Messages;
    Status Outcome = Status::kOk;
    char Failure[Report::kTextSize] = "";
    std::atomic<bool> Done{false};  // set last, once the rest is in place
};

// Runs `work` for `job` on a worker whose report is `report`: the messages
// are held with the job, a failure (the heap's refusal included) becomes the
// job's outcome, and the report is left clear for the worker's next job.
template <typename Work>
void RunCrewJob(Report& report, CrewJobResult& job, Work&& work)
{
    report.SetSink(HeldMessages::Sink, &job.Messages);
    GuardHeap(report, work);
    job.Outcome = report.GetStatus();
    snprintf(job.Failure, sizeof job.Failure, "%s", report.FailureText());
    report.ClearFailure();
    report.SetSink(nullptr, nullptr);
    job.Done.store(true, std::memory_order_release);
}

// How many of `wanted` threads fit in what the memory budget of `report`
// has left, each taking `share` bytes; said at -v when fewer. `work` names
// it: "Coding" or "Decoding".
inline int CrewThreads(Report& report, int wanted, uint64_t share, const char* work)
{
    const MemoryBudget* const budget = report.Budget();
    const uint64_t room = budget != nullptr && budget->Limit() != 0 ? budget->Limit() - budget->InUse() : 0;
    const int workers = ThreadsWithin(wanted, room, share);
    if (workers < wanted && report.Verbose() > 0)
        report.Print("%s on %d threads of %d, within the memory limit\n", work, workers, wanted);
    return workers;
}
