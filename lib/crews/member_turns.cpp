// SPDX-License-Identifier: MIT
#include "crews/member_turns.h"
#include "foundation/memory.h"

// Charges members' buffers to the budget and tells the caller's function how far the current
// member has come. Progress arrives from the calling thread's own tally or from a worker's job,
// and both ways meet in Tell.
bool ChargeTurn(Report& report, MemberCrew* crew, size_t bytes)
{
    MemoryBudget* const budget = report.Budget();
    if (budget == nullptr || budget->Take(bytes))
        return true;
    if (crew != nullptr)
        crew->Rest();
    if (budget->Take(bytes))
        return true;
    return FailMemoryLimit(report, bytes);
}

void GiveBack(Report& report, uint64_t bytes)
{
    if (report.Budget() != nullptr)
        report.Budget()->Give(bytes);
}

void ProgressHook::Set(Report& report, ProgressFn fn, void* user)
{
    fn_ = fn;
    user_ = user;
    own_.News = [](void* self) {
        auto* const hook = static_cast<ProgressHook*>(self);
        hook->Tell(hook->own_);
    };
    // The tally keeps this hook's address, so the hook must stay where it is while the report uses
    // it.
    own_.User = this;
    report.SetTally(fn != nullptr ? &own_ : nullptr);
}

void ProgressHook::Start()
{
    own_.Reset();
    lastDone_ = 0;
    lastStage_ = nullptr;
}

void ProgressHook::Tell(const WorkTally& tally)
{
    const uint64_t done = tally.Done.load(std::memory_order_relaxed);
    const char* const stage = tally.Stage.load(std::memory_order_relaxed);
    // Wakes can come without news of this job: after 4096 was told, another 4096 at the same stage
    // is dropped.
    if (fn_ == nullptr || (done == lastDone_ && stage == lastStage_))
        return;
    lastDone_ = done;
    lastStage_ = stage;
    fn_(user_, done, stage);
}

void ProgressHook::WaitFor(MemberCrew& crew, MemberCrew::Job& job)
{
    if (fn_ == nullptr)
        return crew.WaitFor(job);
    crew.WaitFor(job, [&] { Tell(job.Tally); });
}
