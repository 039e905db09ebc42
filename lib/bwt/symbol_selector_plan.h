// SPDX-License-Identifier: MIT
// The selector layout as the planner of symbol_plan.h chooses it: a set of
// Huffman tables sent once, and one table number per group of a fixed
// number of BWT symbols. A header of its own only for symbol_plan.cpp,
// which weighs it against the block list.
#pragma once

#include <cstdint>

#include "bwt/symbol_plan.h"
#include "bwt/symbol_pricer.h"
#include "foundation/bit_writer.h"
#include "foundation/report.h"

// The reader's selector list holds one byte per group.
constexpr int kMaxSelectorGroups = 256;
static_assert(kSelectorGroupCounts[0] <= kMaxSelectorGroups);

// A table for each group, the tables numbered in the order of their first
// use, and the bits of the layout with them.
struct SelectorChoice {
    int64_t Bits;
    int TableNb;
    uint8_t Tables[kMaxSelectorGroups];
};

struct SelectorWork;

class SymbolSelectorPlan {
public:
    // Plans symbols[0..count), count >= 1, which outlive the plan.
    SymbolSelectorPlan(SymbolPricer& pricer, Report& report, const uint16_t* symbols, int count)
        : pricer_(pricer), report_(report), symbols_(symbols), count_(count)
    {
    }
    ~SymbolSelectorPlan();
    SymbolSelectorPlan(const SymbolSelectorPlan&) = delete;
    SymbolSelectorPlan& operator=(const SymbolSelectorPlan&) = delete;

    // Whether `count` symbols can be cut into about `groups` groups.
    static bool Fits(int count, int groups);
    // Plans the layout anew for `count` symbols cut into about `groups`
    // groups, which Fits, as far as `effort` goes. False when the report
    // has failed (memory).
    bool Make(int groups, const HufPlanEffort& effort);
    // The bits of the whole layout as Write sends it.
    int64_t Bits() const { return best_.Bits; }
    void Write(BitWriter& out);
    // The figures the reader prints for this layout.
    void PrintFigures() const;

private:
    bool AllocWork();
    void CountGroups();
    void ImproveTables(int rounds);
    int64_t Fit(const uint8_t* tables, int tableNb);
    bool Reassign(uint8_t* tables, int tableNb) const;
    int64_t GroupCost(int g, const uint8_t* lens) const;
    void ReshapeTables();
    void PutSelectors(BitWriter& out) const;

    SymbolPricer& pricer_;
    Report& report_;
    const uint16_t* symbols_;
    int count_;
    SelectorWork* work_ = nullptr;
    int groupSize_ = 0;
    int groupNb_ = 0;
    SelectorChoice best_ = {INT64_MAX, 0, {}};
};
