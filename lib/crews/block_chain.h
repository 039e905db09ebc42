// SPDX-License-Identifier: MIT
// BlockChain: the walk from block to block of a crunched stream that one
// thread makes, past damage, whoever decodes the blocks.
//
// A block carries no coded size: the next one starts where its data ends.
// The walk asks for the step (a block, or the stream's end bit) at each
// place in turn, passes its messages and bytes on, and goes on from its
// end. Whoever answers may have decoded the step long before (on another
// thread, on speculation) or decode it when asked; every step starts
// afresh, so its bytes and messages do not depend on when or where it was
// decoded, and the walk gives the same output on any number of threads.
//
// A damaged block is reported and its bytes passed on, and the walk goes on
// from its end, as long as a block starts there: a full block's start, a
// sound block, or the stream's end. When none does, the damage has hidden
// where the next block starts (and the damaged block's decoding may have
// run over it): the walk searches, from the damaged block's start on, for
// the first place where a full block starts (the pattern and the method's
// first bits) and whose block decodes and matches its checksum, reports the
// damaged block's bytes as lost, and goes on from there. The same holds for
// a block whose data no writer makes, which fails to decode. When no such
// place is left, a damaged block's bytes end the output, and a failure
// ends the walk as it always has.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crews/crew_job.h"
#include "foundation/report.h"
#include "framing/stream_block.h"

// A step decoded at a place: the block there (or the end bit), the place
// after it, and the messages and outcome of its decoding. Bits count from
// the end of the stream's header.
struct StepRecord : CrewJobResult {
    uint64_t Start = 0;
    BlockStep Step = BlockStep::kFailed;
    DecodedBlock Block;
    BlockBuffer Buffer;
    uint64_t End = 0;
};

// A place that is not, or not yet, known.
constexpr uint64_t kNoBit = UINT64_MAX;

// What the walk asks of whoever decodes the steps.
class ChainSteps {
public:
    // An answer that is not known yet: the walk stops, and is taken up again
    // once more input or news has come.
    static constexpr long kNotYet = -2;
    static constexpr uint64_t kNotYetBit = UINT64_MAX - 1;

    virtual ~ChainSteps() = default;
    // The step at bit `start`, once decoded; null until then.
    virtual StepRecord* StepAt(uint64_t start) = 0;
    // The walk is done with a step it was given: its bytes were used or
    // dropped.
    virtual void Release(StepRecord* step) = 0;
    // Copies up to `size` bytes from byte `offset` (counted from the end of
    // the header): fewer only at the end of the input, or kNotYet.
    virtual long BytesAt(uint64_t offset, uint8_t* buffer, size_t size) = 0;
    // The walk will ask for nothing before bit `needed` any more.
    virtual void Forget(uint64_t needed) = 0;
    // The first place after bit `after` where a full block may start (with
    // PPM's `order`); kNoBit when there is none before the end of the
    // input, or kNotYetBit.
    virtual uint64_t NextFullBlock(uint64_t after, int order) = 0;
};

class BlockChain {
public:
    // Takes a block's bytes, and the bit after the block; false when they
    // could not be written (the report has failed then).
    using Pass = bool (*)(void* user, const uint8_t* data, size_t size, uint64_t endBit);
    enum class Result { kWaiting, kEnded, kFailed };

    // For a stream of `method`: its messages go to `report`, its damaged
    // blocks are counted in `damaged`, its bytes go to `pass`.
    BlockChain(Report& report, int method, uint64_t& damaged, Pass pass, void* user);

    // Takes the steps that are known, in order, as far as it can.
    Result Advance(ChainSteps& steps);
    // The first bit the walk may still ask for.
    uint64_t Needed() const
    {
        return phase_ == Phase::kSearch ? tried_ + 1 : damaged_ != nullptr ? damaged_->Start + 1 : at_;
    }
    // The place whose step the walk takes next (kNoBit while it decides
    // where to go on): unless that step is damaged, the walk goes on from
    // its end, and asks for no place inside it.
    uint64_t Chained() const { return phase_ == Phase::kOn ? at_ : kNoBit; }
    // The bit after the stream's end bit, once the walk has met it; 0
    // before, and when the walk ended otherwise.
    uint64_t EndBit() const { return endBit_; }
    // From now on the walk stops after each block it passes on, Advance
    // then returning kWaiting with Paused() set, and goes on at the next
    // Advance: for a caller that takes the bytes one block at a time.
    void PauseAfterEachBlock() { pausing_ = true; }
    bool Paused() const { return paused_; }

private:
    enum class Phase { kOn, kCheckNext, kTryNext, kSearch, kEnded };

    void TakeOn(StepRecord& step, ChainSteps& steps);
    int FullBlockAt(ChainSteps& steps, uint64_t start);
    int EndsStream(ChainSteps& steps, uint64_t end);
    int Sound(ChainSteps& steps, const StepRecord& step);
    static bool Fatal(const StepRecord& step);
    void PassDamaged(ChainSteps& steps);
    void GoOnAt(uint64_t found, ChainSteps& steps);
    void GiveUp(ChainSteps& steps, const StepRecord* fatal);

    Report& report_;
    const int method_;
    uint64_t& damagedCount_;
    int order_ = -1;
    Pass pass_;
    void* user_;
    Phase phase_ = Phase::kOn;
    uint64_t at_ = 0;                  // the next step's place, or the end of the damaged block
    StepRecord* damaged_ = nullptr;    // held while the walk decides where to go on
    uint64_t damagedNumber_ = 0;
    uint64_t tried_ = 0;               // the last place the search tried
    uint64_t blocks_ = 0;              // blocks met so far
    uint64_t endBit_ = 0;
    bool pausing_ = false;
    bool paused_ = false;  // since the last block passed on
};
