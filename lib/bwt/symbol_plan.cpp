// SPDX-License-Identifier: MIT
// Cost-chosen Huffman blocks of BWT symbols, for the levels above the
// default: the effort of each level, and the choice between the layouts.
//
// Algorithm
//   Every price is exact: the code construction's lengths for the counts,
//   priced by the format's own table cost plus the bits of the symbols
//   (symbol_pricer.h). The block list (symbol_list_plan.h) is planned from
//   the level's first cut and from each coarser one it asks for, and the
//   cheapest is kept; then the selector layout (symbol_selector_plan.h)
//   for each group count the level tries. The layout that costs fewer bits
//   is written.
//   Verbose figures: the first cut and the plan of the list kept, as the
//   default level gives them; the merges of a search over several cuts and
//   windows are not traced one by one. When the selector layout is written,
//   the four figures its reader prints follow.

#include "bwt/symbol_plan.h"

#include "bwt/symbol_list_plan.h"
#include "bwt/symbol_pricer.h"
#include "bwt/symbol_selector_plan.h"
#include "entropy/huffman_blocks.h"
#include "foundation/level.h"

namespace {

// Plans the list from the level's first cut and from each coarser cut it
// asks for, in the two plans by turns; returns the cheaper, null when the
// report has failed.
SymbolListPlan* PlanList(SymbolListPlan (&lists)[2], const HufPlanEffort& effort)
{
    SymbolListPlan* best = &lists[0];
    if (!best->Make(effort, effort.FirstCut))
        return nullptr;
    for (int k = 1, cut = effort.FirstCut; k <= effort.MoreCuts; k++) {
        cut *= 2;
        SymbolListPlan* const trial = best == &lists[0] ? &lists[1] : &lists[0];
        if (!trial->Make(effort, cut))
            return nullptr;
        if (trial->Bits() < best->Bits())
            best = trial;
    }
    return best;
}

// Plans the selector layout for each group count the level tries, in the
// two plans by turns; *bestOut becomes the plan that costs less than
// `bitsToBeat`, if one does. False when the report has failed.
bool PlanSelectors(SymbolSelectorPlan (&plans)[2], const HufPlanEffort& effort, int count, int64_t bitsToBeat,
                   SymbolSelectorPlan** bestOut)
{
    SymbolSelectorPlan* best = nullptr;
    for (int k = 0; k < effort.GroupCounts; k++) {
        const int groups = kSelectorGroupCounts[k];
        if (!SymbolSelectorPlan::Fits(count, groups))
            continue;
        SymbolSelectorPlan* const trial = best == &plans[0] ? &plans[1] : &plans[0];
        if (!trial->Make(groups, effort))
            return false;
        if (trial->Bits() < bitsToBeat) {
            bitsToBeat = trial->Bits();
            best = trial;
        }
    }
    *bestOut = best;
    return true;
}

// Plans both layouts and writes the cheaper; false when the report has
// failed, before anything was written.
bool PlanAndWrite(BitWriter& out, SymbolPricer& pricer, const uint16_t* symbols, int count, const HufPlanEffort& effort)
{
    Report& report = pricer.Context().GetReport();
    SymbolListPlan lists[2] = {{pricer, report, symbols, count}, {pricer, report, symbols, count}};
    SymbolListPlan* const list = PlanList(lists, effort);
    if (list == nullptr)
        return false;
    const bool verbose = report.Verbose() >= 2;
    if (verbose) {
        PrintHufBlockLine(report, list->FirstCutNb(), count, list->FirstCutLen());
        PrintHufBlockLine(report, list->BlockNb(), count, list->TotalLen());
    }
    SymbolSelectorPlan plans[2] = {{pricer, report, symbols, count}, {pricer, report, symbols, count}};
    SymbolSelectorPlan* selectors = nullptr;
    if (!PlanSelectors(plans, effort, count, list->Bits(), &selectors))
        return false;
    if (selectors == nullptr) {
        list->Write(out);
        return true;
    }
    if (verbose)
        selectors->PrintFigures();
    selectors->Write(out);
    return true;
}

}  // namespace

HufPlanEffort PlanEffortOf(int level)
{
    // First cut and how many coarser ones, refining rounds, merge passes,
    // reshaping, selector group counts tried, reassignment rounds, clusters
    // joined in full.
    switch (level) {
    case 4:
        return {256, 0, 2, 1, false, 0, 0, 0};
    case 5:
        return {128, 0, 4, 1, true, 0, 0, 0};
    case 6:
        return {64, 0, 4, 2, true, 1, 2, 32};
    case 7:
        return {32, 0, 6, 2, true, 1, 4, 64};
    case 8:
        return {32, 2, 8, 3, true, 1, 6, kMaxSelectorGroups};
    default:
        return {32, 3, 16, 3, true, kSelectorGroupCountNb, 8, kMaxSelectorGroups};
    }
}

bool SendPlannedHufBlock(BitWriter& out, HufContext& context, const uint16_t* symbols, int count, int level)
{
    Report& report = context.GetReport();
    if (count <= 0)
        return report.Fail(Status::kBadArgument, "HufBlockSize (%d) <= 0 in SendHufBlock()", count);
    HufTable table;
    if (!AllocHufTable(report, &table, kPlanSymbolNb, kPlanMaxLen, kPlanLenMethod))
        return false;
    SymbolPricer pricer(context, &table);
    const bool made = PlanAndWrite(out, pricer, symbols, count, PlanEffortOf(level));
    FreeHufTable(&table);
    return made && !report.Failed();
}
