// SPDX-License-Identifier: MIT
// The block list layout as the planner of symbol_plan.h chooses it: where
// each Huffman block of BWT symbols starts, each with its own table. A
// header of its own only for symbol_plan.cpp, which weighs it against the
// selector layout.
#pragma once

#include <cstdint>

#include "bwt/symbol_plan.h"
#include "bwt/symbol_pricer.h"
#include "foundation/bit_writer.h"
#include "foundation/report.h"

struct PlanBlock;
struct PlanLink;

class SymbolListPlan {
public:
    // Plans symbols[0..count), count >= 1, which outlive the plan.
    SymbolListPlan(SymbolPricer& pricer, Report& report, const uint16_t* symbols, int count)
        : pricer_(pricer), report_(report), symbols_(symbols), count_(count)
    {
    }
    ~SymbolListPlan();
    SymbolListPlan(const SymbolListPlan&) = delete;
    SymbolListPlan& operator=(const SymbolListPlan&) = delete;

    // Plans the list anew from a first cut into pieces of `cut` symbols,
    // as far as `effort` goes. False when the report has failed (memory).
    bool Make(const HufPlanEffort& effort, int cut);
    // The bits of the whole layout as Write sends it.
    int64_t Bits() const;
    void Write(BitWriter& out);

    // The figures of the verbose block lines: the blocks and the bits of
    // their tables and symbols, of the plan and of its first cut.
    int BlockNb() const { return blockNb_; }
    int64_t TotalLen() const { return totalLen_; }
    int FirstCutNb() const { return firstCutNb_; }
    int64_t FirstCutLen() const { return firstCutLen_; }

private:
    bool CutAndMerge(int cut);
    bool CutWindow(int start, int end, int cut);
    bool Reserve(int blocks);
    bool ReserveLinks(int links);
    bool MergeRange(int from, int to);
    void CloseUp(int from, int to);
    void Refine(int rounds);
    bool MoveBoundary(int k);
    bool ShiftBoundary(PlanBlock& a, PlanBlock& b, int at);
    void ReshapeBlocks();
    int64_t BlockBits() const;

    SymbolPricer& pricer_;
    Report& report_;
    const uint16_t* symbols_;
    int count_;
    PlanBlock* blocks_ = nullptr;
    int blockNb_ = 0;
    int capacity_ = 0;
    PlanLink* links_ = nullptr;  // kept from one merge to the next
    int linkCap_ = 0;
    int64_t totalLen_ = 0;  // the first cut's costs less every merge's and move's gain
    int firstCutNb_ = 0;
    int64_t firstCutLen_ = 0;
};
