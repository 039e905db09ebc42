// SPDX-License-Identifier: MIT
#include "crews/block_chain.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// The header's bits, for places counted from the stream's first byte.
constexpr uint64_t kHeaderBits = 32;

// A count with its thousands grouped: "2,097,152".
struct Grouped {
    explicit Grouped(uint64_t value)
    {
        char digits[24];
        const int n = snprintf(digits, sizeof digits, "%" PRIu64, value);
        int out = 0;
        for (int i = 0; i < n; i++) {
            if (i > 0 && (n - i) % 3 == 0)
                text[out++] = ',';
            text[out++] = digits[i];
        }
        text[out] = '\0';
    }
    char text[32];
};

}  // namespace

BlockChain::BlockChain(Report& report, int method, uint64_t& damaged, Pass pass, void* user)
    : report_(report), method_(method), damagedCount_(damaged), pass_(pass), user_(user)
{
}

BlockChain::Result BlockChain::Advance(ChainSteps& steps)
{
    paused_ = false;
    if (order_ < 0) {
        // PPM's order, for telling a full block's start, as the first block
        // names it; read before the walk lets its input go.
        uint8_t head[4] = {};
        if (steps.BytesAt(0, head, sizeof head) == ChainSteps::kNotYet)
            return Result::kWaiting;
        order_ = FirstBlockOrder(method_, head);
    }
    while (phase_ != Phase::kEnded) {
        if (paused_)
            return Result::kWaiting;
        steps.Forget(Needed());
        switch (phase_) {
        case Phase::kOn: {
            StepRecord* const step = steps.StepAt(at_);
            if (step == nullptr)
                return Result::kWaiting;
            TakeOn(*step, steps);
            break;
        }
        case Phase::kCheckNext: {
            const int full = FullBlockAt(steps, at_);
            if (full < 0)
                return Result::kWaiting;
            if (full > 0)
                PassDamaged(steps);
            else
                phase_ = Phase::kTryNext;
            break;
        }
        case Phase::kTryNext: {
            StepRecord* const next = steps.StepAt(at_);
            if (next == nullptr)
                return Result::kWaiting;
            const int sound = Fatal(*next) ? 1 : Sound(steps, *next);
            if (sound < 0)
                return Result::kWaiting;
            if (sound > 0) {
                // The next block starts where it should (or the input
                // failed there): the walk goes on as it would have.
                PassDamaged(steps);
            } else {
                // The search starts inside the damaged block: its decoding
                // may have run over the next block's start.
                steps.Release(next);
                tried_ = damaged_->Start;
                phase_ = Phase::kSearch;
            }
            break;
        }
        case Phase::kSearch: {
            const uint64_t found = steps.NextFullBlock(tried_, order_);
            if (found == ChainSteps::kNotYetBit)
                return Result::kWaiting;
            if (found == kNoBit) {
                GiveUp(steps, nullptr);
                break;
            }
            StepRecord* const step = steps.StepAt(found);
            if (step == nullptr)
                return Result::kWaiting;
            if (Fatal(*step)) {
                GiveUp(steps, step);
                steps.Release(step);
            } else if (step->Outcome == Status::kOk && step->Step == BlockStep::kBlock && !step->Block.Damaged) {
                GoOnAt(found, steps);
            } else {
                steps.Release(step);
                tried_ = found;
            }
            break;
        }
        case Phase::kEnded:
            break;
        }
    }
    paused_ = false;
    return report_.Failed() ? Result::kFailed : Result::kEnded;
}

// The step at the walk's place: its messages, then its bytes, or the held
// damaged block while the walk decides where to go on.
void BlockChain::TakeOn(StepRecord& step, ChainSteps& steps)
{
    step.Messages.PassOn(report_);
    if (step.Outcome == Status::kDamaged) {
        // Data that no writer makes: the block's end is not known, and the
        // walk searches for the next one from its start on.
        blocks_++;
        damaged_ = &step;
        damagedNumber_ = blocks_;
        tried_ = step.Start;
        phase_ = Phase::kSearch;
        return;
    }
    if (step.Outcome != Status::kOk || step.Step != BlockStep::kBlock) {
        if (step.Outcome != Status::kOk)
            report_.Fail(step.Outcome, "%s", step.Failure);
        else
            endBit_ = step.End;
        steps.Release(&step);
        phase_ = Phase::kEnded;
        return;
    }
    blocks_++;
    at_ = step.End;
    if (step.Block.Damaged) {
        damagedCount_++;
        damaged_ = &step;
        damagedNumber_ = blocks_;
        phase_ = Phase::kCheckNext;
        return;
    }
    const bool written = pass_(user_, step.Block.Data, step.Block.Size, at_);
    steps.Release(&step);
    paused_ = pausing_;
    if (!written)
        phase_ = Phase::kEnded;
}

// The damaged block's bytes, as they came out, and the walk goes on at its
// end.
void BlockChain::PassDamaged(ChainSteps& steps)
{
    StepRecord* const step = damaged_;
    damaged_ = nullptr;
    const bool written = pass_(user_, step->Block.Data, step->Block.Size, step->End);
    steps.Release(step);
    paused_ = pausing_;
    phase_ = written ? Phase::kOn : Phase::kEnded;
}

// An intact block at `found`, after the damaged one: the damaged block's
// bytes are lost, and the walk goes on there.
void BlockChain::GoOnAt(uint64_t found, ChainSteps& steps)
{
    StepRecord* const damaged = damaged_;
    damaged_ = nullptr;
    if (damaged->Outcome != Status::kOk) {
        report_.Error("%s", damaged->Failure);
        damagedCount_++;
    }
    report_.Error("Block %s damaged: %s bytes lost; going on at bit %s", Grouped(damagedNumber_).text,
                  Grouped(damaged->Block.Length).text, Grouped(kHeaderBits + found).text);
    steps.Release(damaged);
    at_ = found;
    phase_ = Phase::kOn;
}

// No intact block after the damaged one, or (`fatal`) the search cannot go
// on: a block that decoded is passed on as it came out, and a failure ends
// the walk as it always has.
void BlockChain::GiveUp(ChainSteps& steps, const StepRecord* fatal)
{
    StepRecord* const damaged = damaged_;
    if (damaged->Outcome != Status::kOk) {
        report_.Fail(damaged->Outcome, "%s", damaged->Failure);
        steps.Release(damaged);
        damaged_ = nullptr;
    } else {
        if (fatal == nullptr)
            report_.Error("Block %s damaged: no intact block after it", Grouped(damagedNumber_).text);
        PassDamaged(steps);
        if (fatal != nullptr)
            report_.Fail(fatal->Outcome, "%s", fatal->Failure);
    }
    phase_ = Phase::kEnded;
}

// Whether a full block may start at `start`: 1 or 0, -1 before its bits
// have come.
int BlockChain::FullBlockAt(ChainSteps& steps, uint64_t start)
{
    uint8_t bytes[kFullBlockCheckBytes] = {};
    if (steps.BytesAt(start / 8, bytes, sizeof bytes) == ChainSteps::kNotYet)
        return -1;
    return MayStartFullBlockAt(bytes, start, method_, order_) ? 1 : 0;
}

// Whether the input ends after the end bit that ends at `end` and its
// padding, or another stream starts there.
int BlockChain::EndsStream(ChainSteps& steps, uint64_t end)
{
    uint8_t next[3] = {};
    const long got = steps.BytesAt((end + 7) / 8, next, sizeof next);
    if (got == ChainSteps::kNotYet)
        return -1;
    return got == 0 || (got == 3 && memcmp(next, "SCr", 3) == 0) ? 1 : 0;
}

// Whether a block starts soundly at the step: one that decodes and matches
// its checksum, or the end of the stream.
int BlockChain::Sound(ChainSteps& steps, const StepRecord& step)
{
    if (step.Outcome != Status::kOk)
        return 0;
    if (step.Step == BlockStep::kEnd)
        return EndsStream(steps, step.End);
    return step.Block.Damaged ? 0 : 1;
}

// Failures that say nothing of the stream's bits: the input could not be
// read, or the heap refused. They end the walk wherever they come.
bool BlockChain::Fatal(const StepRecord& step)
{
    return step.Outcome == Status::kReadFailed || step.Outcome == Status::kNoMemory;
}
