// What a crew's job brings back from its worker: the messages said while it
// ran, held for its turn in the stream or archive, and its outcome.
#pragma once

#include <atomic>
#include <cstdio>
#include <new>

#include "foundation/report.h"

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
    try {
        work();
    } catch (const std::bad_alloc&) {
        report.Fail(Status::kNoMemory, "Not enough memory");
    }
    job.Outcome = report.GetStatus();
    snprintf(job.Failure, sizeof job.Failure, "%s", report.FailureText());
    report.ClearFailure();
    report.SetSink(nullptr, nullptr);
    job.Done.store(true, std::memory_order_release);
}
