// SPDX-License-Identifier: MIT
// The selector layout of the planned Huffman blocks.
//
// Algorithm
//   The symbols are cut into at most 256 groups of equal size; each group
//   starts as its own cluster, and the two clusters whose union costs least
//   more than they do apart are joined, down to one; the clusters that cost
//   least as tables, selectors included, are kept. While there are more
//   clusters than the level looks at in full, only neighbours join. Then
//   each group moves to the table that codes it in the fewest bits and the
//   tables are rebuilt from their groups, a few rounds (Lloyd's method).
//
// Optimizations
//   - The union of every pair of clusters is priced once; a join reprices
//     only the pairs with the cluster it made.
//   - A group's cost under a fixed table is a sum of lengths.

#include "bwt/symbol_selector_plan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "entropy/huffman_blocks.h"

struct SelectorWork {
    int32_t GroupCounts[kMaxSelectorGroups][kPlanSymbolNb];
    // The tables' counts; while groups join, each cluster's, at the index
    // of its first group.
    int32_t TableCounts[kMaxSelectorGroups][kPlanSymbolNb];
    uint8_t Lens[kMaxSelectorGroups][kPlanSymbolNb];
    int32_t Cost[kMaxSelectorGroups];
    int32_t Merged[kMaxSelectorGroups][kMaxSelectorGroups];  // cost of clusters x < y joined
};

namespace {

// The format's BlockSize field has 16 bits.
constexpr int kMaxGroupSize = 65536;

// The width of the TableNb field for `tables` tables: at least 1 bit, and
// never the block list's 2 bits for one table.
int TableFieldWidth(int tables)
{
    int width = 1;
    while ((1 << width) < tables)
        width++;
    return width;
}

// Moves `table` to the front of the recency list of the table numbers;
// returns the place it had, which its selector sends in unary.
int TakeRecent(uint8_t* recent, uint8_t table)
{
    int j = 0;
    while (recent[j] != table)
        j++;
    memmove(recent + 1, recent, static_cast<size_t>(j));
    recent[0] = table;
    return j;
}

void StartRecent(uint8_t* recent)
{
    for (int i = 0; i < kMaxSelectorGroups; i++)
        recent[i] = static_cast<uint8_t>(i);
}

int64_t SelectorBits(const uint8_t* tables, int groupNb)
{
    uint8_t recent[kMaxSelectorGroups];
    StartRecent(recent);
    int64_t bits = 0;
    for (int g = 0; g < groupNb; g++)
        bits += TakeRecent(recent, tables[g]) + 1;
    return bits;
}

// The bits of the layout besides its tables.
int64_t FrameBits(const uint8_t* tables, int groupNb, int tableNb)
{
    return kPlanLayoutFieldBits + TableFieldWidth(tableNb) + SelectorBits(tables, groupNb);
}

// Numbers the tables in the order of their first use, so that the first
// selector of each costs no more than its number.
int NumberByFirstUse(const int* owner, int groupNb, uint8_t* tables)
{
    int number[kMaxSelectorGroups];
    for (int i = 0; i < kMaxSelectorGroups; i++)
        number[i] = -1;
    int tableNb = 0;
    for (int g = 0; g < groupNb; g++) {
        if (number[owner[g]] < 0)
            number[owner[g]] = tableNb++;
        tables[g] = static_cast<uint8_t>(number[owner[g]]);
    }
    return tableNb;
}

int Renumber(uint8_t* tables, int groupNb)
{
    int owner[kMaxSelectorGroups];
    for (int g = 0; g < groupNb; g++)
        owner[g] = tables[g];
    return NumberByFirstUse(owner, groupNb, tables);
}

// The groups joined into clusters, the pair whose union costs least more
// than its parts first. After every join the clusters, numbered as tables,
// are kept in `best` when the layout with them costs least so far; so are
// the groups alone, to start with. A cluster is known by its first group.
class GroupClusters {
public:
    GroupClusters(SymbolPricer& pricer, SelectorWork& work, int groupNb, SelectorChoice& best);

    // Joins neighbours only, while there are more clusters than `limit`:
    // the clusters stay runs of groups.
    void JoinNeighbours(int limit);
    // Joins any two, down to one cluster.
    void JoinAny();

private:
    struct Pair {
        int X;
        int Y;
        int64_t Delta;  // the union's cost less the two apart
    };

    Pair CheapestNeighbours(const int* next, const int32_t* nextCost) const;
    Pair CheapestPair() const;
    void PriceAllPairs();
    void RepriceWith(int x);
    int JoinedCost(int x, int y);
    void Join(int x, int y, int cost, int64_t delta);
    void Consider();

    SymbolPricer& pricer_;
    int32_t (*const counts_)[kPlanSymbolNb];
    int32_t* const cost_;
    int32_t (*const merged_)[kMaxSelectorGroups];
    const int groupNb_;
    SelectorChoice& best_;
    int owner_[kMaxSelectorGroups];  // the cluster of each group
    bool alive_[kMaxSelectorGroups];
    int clusters_;
    int64_t sum_ = 0;  // the costs of the clusters' tables
    int32_t scratch_[kPlanSymbolNb];
    uint8_t lens_[kPlanSymbolNb];
};

GroupClusters::GroupClusters(SymbolPricer& pricer, SelectorWork& work, int groupNb, SelectorChoice& best)
    : pricer_(pricer), counts_(work.TableCounts), cost_(work.Cost), merged_(work.Merged), groupNb_(groupNb),
      best_(best), clusters_(groupNb)
{
    for (int g = 0; g < groupNb_; g++) {
        owner_[g] = g;
        alive_[g] = true;
        memcpy(counts_[g], work.GroupCounts[g], sizeof counts_[g]);
        cost_[g] = pricer_.Price(counts_[g], lens_);
    }
    for (int g = 0; g < groupNb_; g++)
        sum_ += cost_[g];
    Consider();
}

void GroupClusters::JoinNeighbours(int limit)
{
    if (clusters_ <= limit)
        return;
    // next[x] is the cluster after x, nextCost[x] the cost of the two joined.
    int next[kMaxSelectorGroups];
    int prev[kMaxSelectorGroups];
    int32_t nextCost[kMaxSelectorGroups];
    for (int x = 0; x < groupNb_; x++) {
        next[x] = x + 1 < groupNb_ ? x + 1 : -1;
        prev[x] = x - 1;
        if (next[x] >= 0)
            nextCost[x] = JoinedCost(x, next[x]);
    }
    while (clusters_ > limit) {
        const Pair p = CheapestNeighbours(next, nextCost);
        const int x = p.X;
        const int y = p.Y;
        Join(x, y, nextCost[x], p.Delta);
        next[x] = next[y];
        if (next[y] >= 0) {
            prev[next[y]] = x;
            nextCost[x] = JoinedCost(x, next[x]);
        }
        if (prev[x] >= 0)
            nextCost[prev[x]] = JoinedCost(prev[x], x);
        Consider();
    }
}

GroupClusters::Pair GroupClusters::CheapestNeighbours(const int* next, const int32_t* nextCost) const
{
    const int32_t* const cost = cost_;
    Pair best{-1, -1, INT64_MAX};
    for (int x = 0; x >= 0 && next[x] >= 0; x = next[x]) {
        const int64_t delta = int64_t{nextCost[x]} - cost[x] - cost[next[x]];
        if (delta < best.Delta)
            best = Pair{x, next[x], delta};
    }
    return best;
}

void GroupClusters::JoinAny()
{
    PriceAllPairs();
    while (clusters_ > 1) {
        const Pair p = CheapestPair();
        Join(p.X, p.Y, merged_[p.X][p.Y], p.Delta);
        RepriceWith(p.X);
        Consider();
    }
}

// The first of the cheapest pairs, x before y.
GroupClusters::Pair GroupClusters::CheapestPair() const
{
    // In locals: the loop runs over every pair at every join.
    const bool* const alive = alive_;
    const int32_t* const cost = cost_;
    const int32_t(*const merged)[kMaxSelectorGroups] = merged_;
    const int groupNb = groupNb_;
    Pair best{-1, -1, INT64_MAX};
    for (int x = 0; x < groupNb; x++) {
        if (!alive[x])
            continue;
        for (int y = x + 1; y < groupNb; y++) {
            if (!alive[y])
                continue;
            const int64_t delta = int64_t{merged[x][y]} - cost[x] - cost[y];
            if (delta < best.Delta)
                best = Pair{x, y, delta};
        }
    }
    return best;
}

void GroupClusters::PriceAllPairs()
{
    for (int x = 0; x < groupNb_; x++) {
        for (int y = x + 1; y < groupNb_; y++) {
            if (alive_[x] && alive_[y])
                merged_[x][y] = JoinedCost(x, y);
        }
    }
}

void GroupClusters::RepriceWith(int x)
{
    for (int z = 0; z < groupNb_; z++) {
        if (alive_[z] && z != x)
            merged_[std::min(z, x)][std::max(z, x)] = JoinedCost(std::min(z, x), std::max(z, x));
    }
}

int GroupClusters::JoinedCost(int x, int y)
{
    const int32_t* const a = counts_[x];
    const int32_t* const b = counts_[y];
    for (int i = 0; i < kPlanSymbolNb; i++)
        scratch_[i] = a[i] + b[i];
    return pricer_.Price(scratch_, lens_);
}

// Joins cluster y into x; `cost` is the union's, `delta` what it costs more
// than the two apart.
void GroupClusters::Join(int x, int y, int cost, int64_t delta)
{
    for (int i = 0; i < kPlanSymbolNb; i++)
        counts_[x][i] += counts_[y][i];
    cost_[x] = cost;
    alive_[y] = false;
    for (int g = 0; g < groupNb_; g++) {
        if (owner_[g] == y)
            owner_[g] = x;
    }
    sum_ += delta;
    clusters_--;
}

void GroupClusters::Consider()
{
    uint8_t numbered[kMaxSelectorGroups];
    const int tableNb = NumberByFirstUse(owner_, groupNb_, numbered);
    const int64_t bits = FrameBits(numbered, groupNb_, tableNb) + sum_;
    if (bits < best_.Bits) {
        best_.Bits = bits;
        best_.TableNb = tableNb;
        memcpy(best_.Tables, numbered, sizeof numbered);
    }
}

}  // namespace

SymbolSelectorPlan::~SymbolSelectorPlan()
{
    free(work_);
}

bool SymbolSelectorPlan::Fits(int count, int groups)
{
    return count <= kMaxSelectorGroups * kMaxGroupSize && SelectorGroupSize(count, groups) <= kMaxGroupSize;
}

bool SymbolSelectorPlan::Make(int groups, const HufPlanEffort& effort)
{
    if (!AllocWork())
        return false;
    groupSize_ = SelectorGroupSize(count_, groups);
    groupNb_ = (count_ + groupSize_ - 1) / groupSize_;
    CountGroups();
    best_.Bits = INT64_MAX;
    GroupClusters clusters(pricer_, *work_, groupNb_, best_);
    clusters.JoinNeighbours(effort.ClusterLimit);
    clusters.JoinAny();
    ImproveTables(effort.LloydRounds);
    // The lengths of the tables kept, reshaped as the level asks.
    best_.Bits = Fit(best_.Tables, best_.TableNb);
    if (effort.Reshape)
        ReshapeTables();
    return true;
}

bool SymbolSelectorPlan::AllocWork()
{
    if (work_ != nullptr)
        return true;
    work_ = static_cast<SelectorWork*>(malloc(sizeof(SelectorWork)));
    if (work_ == nullptr)
        return report_.Fail(Status::kNoMemory, "Malloc(%d): malloc() = NULL", static_cast<int>(sizeof(SelectorWork)));
    return true;
}

void SymbolSelectorPlan::CountGroups()
{
    const uint16_t* const s = symbols_;
    for (int g = 0; g < groupNb_; g++) {
        int32_t* const counts = work_->GroupCounts[g];
        memset(counts, 0, sizeof work_->GroupCounts[g]);
        const int end = std::min(count_, (g + 1) * groupSize_);
        for (int i = g * groupSize_; i < end; i++)
            counts[s[i]]++;
    }
}

// Rounds of moving the groups to the tables that code them best and
// rebuilding the tables; each starts from the best tables so far, and a
// round that makes them no cheaper ends the search.
void SymbolSelectorPlan::ImproveTables(int rounds)
{
    SelectorChoice trial = best_;
    Fit(trial.Tables, trial.TableNb);
    for (int round = 0; round < rounds; round++) {
        if (!Reassign(trial.Tables, trial.TableNb))
            break;
        trial.TableNb = Renumber(trial.Tables, groupNb_);
        trial.Bits = Fit(trial.Tables, trial.TableNb);
        if (trial.Bits >= best_.Bits)
            break;
        best_ = trial;
    }
}

// Rebuilds the tables from their groups' counts and returns the bits of
// the whole layout.
int64_t SymbolSelectorPlan::Fit(const uint8_t* tables, int tableNb)
{
    SelectorWork& w = *work_;
    for (int t = 0; t < tableNb; t++)
        memset(w.TableCounts[t], 0, sizeof w.TableCounts[t]);
    for (int g = 0; g < groupNb_; g++) {
        int32_t* const into = w.TableCounts[tables[g]];
        const int32_t* const from = w.GroupCounts[g];
        for (int i = 0; i < kPlanSymbolNb; i++)
            into[i] += from[i];
    }
    int64_t bits = FrameBits(tables, groupNb_, tableNb);
    for (int t = 0; t < tableNb; t++) {
        w.Cost[t] = pricer_.Price(w.TableCounts[t], w.Lens[t]);
        bits += w.Cost[t];
    }
    return bits;
}

// Moves every group to the table that codes it in the fewest bits (a table
// that misses one of its symbols cannot); false when none moved.
bool SymbolSelectorPlan::Reassign(uint8_t* tables, int tableNb) const
{
    bool moved = false;
    for (int g = 0; g < groupNb_; g++) {
        int best = tables[g];
        int64_t bestBits = GroupCost(g, work_->Lens[best]);
        for (int t = 0; t < tableNb; t++) {
            const int64_t bits = GroupCost(g, work_->Lens[t]);
            if (bits < bestBits) {
                bestBits = bits;
                best = t;
            }
        }
        moved |= best != tables[g];
        tables[g] = static_cast<uint8_t>(best);
    }
    return moved;
}

// The bits of group g's symbols under fixed lengths; kPlanNoCode when they
// miss a symbol.
int64_t SymbolSelectorPlan::GroupCost(int g, const uint8_t* lens) const
{
    const int32_t* const counts = work_->GroupCounts[g];
    int64_t bits = 0;
    for (int i = 0; i < kPlanSymbolNb; i++) {
        if (counts[i] == 0)
            continue;
        if (lens[i] == 0)
            return kPlanNoCode;
        bits += static_cast<int64_t>(counts[i]) * lens[i];
    }
    return bits;
}

void SymbolSelectorPlan::ReshapeTables()
{
    SelectorWork& w = *work_;
    for (int t = 0; t < best_.TableNb; t++) {
        const int cost = pricer_.Reshape(w.TableCounts[t], w.Lens[t], w.Cost[t]);
        best_.Bits -= w.Cost[t] - cost;
        w.Cost[t] = cost;
    }
}

void SymbolSelectorPlan::Write(BitWriter& out)
{
    HufContext& context = pricer_.Context();
    const int width = TableFieldWidth(best_.TableNb);
    out.PutBits(25, static_cast<uint32_t>(count_ - 1));
    out.PutBits(16, static_cast<uint32_t>(groupSize_ - 1));
    out.PutBits(3, static_cast<uint32_t>(width - 1));
    out.PutBits(width, static_cast<uint32_t>(best_.TableNb - 1));
    for (int t = 0; t < best_.TableNb; t++)
        context.SendTable(out, pricer_.LoadLens(nullptr, work_->Lens[t]));
    PutSelectors(out);
    const uint16_t* const s = symbols_;
    for (int g = 0; g < groupNb_; g++) {
        HufTable* const table = pricer_.LoadLens(nullptr, work_->Lens[best_.Tables[g]]);
        context.CompCodes(table);
        const int end = std::min(count_, (g + 1) * groupSize_);
        for (int i = g * groupSize_; i < end; i++)
            PutHufSymbol(out, table, s[i]);
    }
}

// Each selector as its place in the recency list, in unary, at most 24
// ones to a call.
void SymbolSelectorPlan::PutSelectors(BitWriter& out) const
{
    uint8_t recent[kMaxSelectorGroups];
    StartRecent(recent);
    for (int g = 0; g < groupNb_; g++) {
        for (int ones = TakeRecent(recent, best_.Tables[g]); ones > 0; ones -= std::min(ones, 24))
            out.PutBits(std::min(ones, 24), (1U << std::min(ones, 24)) - 1);
        out.PutBit(0);
    }
}

void SymbolSelectorPlan::PrintFigures() const
{
    report_.Print("FullBlockSize = %d\n", count_);
    report_.Print("BlockSize = %d\n", groupSize_);
    report_.Print("BlockNb = %d\n", groupNb_);
    report_.Print("TableNb = %d\n", best_.TableNb);
}
