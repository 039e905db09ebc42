// SPDX-License-Identifier: MIT
// AloneSteps: the steps of a crunched stream decoded on the calling thread,
// each when the walk (BlockChain) asks for it.
//
// The input is kept in a window, from the place the walk needs on, so that
// the walk can go back to where a damaged block ends, or try the places
// after it. It comes either from a source, read as the steps need it, or
// pushed by the caller: a step that the input at hand does not hold is then
// dropped, and tried again once twice as much has come, so that the work
// stays within twice the step's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "block/block_coder.h"
#include "crews/block_chain.h"
#include "crews/input_window.h"
#include "foundation/bit_reader.h"
#include "foundation/report.h"

class AloneSteps : public ChainSteps {
public:
    // A stream of `method` whose input comes into `window`: read from
    // `source`, or, when it is null, pushed (Push and EndInput). Messages
    // and the memory budget are `parent`'s.
    AloneSteps(Report& parent, int method, InputWindow& window, BitReader::Source source, void* user);
    ~AloneSteps() override;
    AloneSteps(const AloneSteps&) = delete;
    AloneSteps& operator=(const AloneSteps&) = delete;

    // Pushed input, charged to the memory budget while it is kept: false
    // when the limit refuses it (the parent report has failed then).
    bool Push(const uint8_t* data, size_t size);
    void EndInput();

    StepRecord* StepAt(uint64_t start) override;
    void Release(StepRecord* step) override;
    long BytesAt(uint64_t offset, uint8_t* buffer, size_t size) override;
    void Forget(uint64_t needed) override;
    uint64_t NextFullBlock(uint64_t after, int order) override;

private:
    struct Reading;
    static long ReadStep(void* user, uint8_t* buffer, size_t capacity);

    bool More();
    bool Decode(StepRecord& record, uint64_t start);
    bool ScanOn();

    Report& parent_;
    const int method_;
    InputWindow& window_;
    BitReader::Source source_;
    void* user_;
    Report report_;  // the steps', their messages held with each
    BlockDecoder coder_;
    // The walk holds two steps at most: a damaged block while it decides
    // where to go on, and the step it tries after it.
    static constexpr int kRecords = 2;
    std::unique_ptr<StepRecord> records_[kRecords];
    bool taken_[kRecords] = {};
    // Pushed input: where a step could not be decoded, and how far the
    // input must reach before it is tried again.
    uint64_t starvedAt_ = kNoBit;
    uint64_t retryEnd_ = 0;
    // The places where full blocks may start, found from scanFrom_ on.
    std::unique_ptr<FullBlockScanner> scanner_;
    uint64_t scanFrom_ = 0;
    std::vector<uint64_t> finds_;
    uint64_t charged_ = 0;  // pushed input kept, charged to the budget
};
