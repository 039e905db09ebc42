// SPDX-License-Identifier: MIT
// Algorithm
//   Each byte is predicted by the contexts of the Order, Order-1, ..., 0
//   bytes before it, tried from the longest down. A context is a node of a
//   tree whose children are the bytes seen after it, each with a count, in a
//   list kept in move-to-front order. In a context holding the
//   byte, the byte is coded with its count out of S + D, where S adds up the
//   counts of the children not excluded and D is the number of children with
//   a non-zero count; otherwise an escape [S, S + D) is coded, every child
//   with a non-zero count is excluded, and the next shorter context is tried.
//   A byte that no context predicts is coded among the values not excluded,
//   each with a count of 1 (the order -1 model). Afterwards every order
//   counts the byte and moves it to the head of its list; a context whose
//   Total gauge passes 4095 halves all its counts. The list order fixes the
//   cumulative counts, so both sides keep it bit for bit.
//
// Optimizations
//   - A context is one block of 8-byte units in one arena: its figures
//     (8 bytes), then its child list, an array of 8-byte Stats kept in list
//     order with the head at the end. Reaching a context fetches its
//     figures and, for short lists, its head in the same cache line: small
//     blocks are aligned to their size. Walks are sequential scans, a new
//     head is appended, and moving a child to the front shifts the few
//     children before it. Blocks come in power-of-two sizes, released ones
//     are reused by size, and the whole arena goes at once at the end of
//     the block. A full block moves to one twice as big; the one Stat that
//     leads to the context is found in its parent, the context of the
//     position before, under the byte before. Places are 32-bit offsets,
//     so growing the arena by realloc moves no reference.
//   - Every context keeps the sum of its children's counts and the number of
//     non-zero ones, so the first context tried at a position, where nothing
//     is excluded yet, codes with a walk that stops at the byte.
//   - Exclusion flags are stamps, so a position starts without clearing 256
//     flags. The walks over lists with exclusions are free of branches on
//     the flags, and the decoder keeps the running sums of its walk, so it
//     finds the byte without walking the list a second time. The decoder
//     compares cumulative counts with the coded count by multiplying them
//     by the coder's width, so no event waits for a division.
//   - The walks that code a byte note where it stands for the update. The
//     orders below the one that coded it hold the byte for sure, so a single
//     pass from the head finds it and shifts the children it passes, moving
//     8-byte words.
//   - From order 2 up the root, which counts every byte but is walked
//     rarely, keeps its children in place and finds them through a table
//     by value; its list is put in move-to-front order only before a walk,
//     from the bytes of the block since the last one.
//   - The contexts of the next position are prefetched as soon as they are
//     known. (Prefetching the heads of their lists at the start of the
//     position as well added instructions and no speed.)
//   - The arena starts in huge pages: a large model is reached at
//     random, and with small pages most of those accesses missed the cached
//     address translations (order 3 runs 3 to 8% faster on large inputs,
//     order 5 about 20%). Only the first allocation is advised: advising
//     the grown arena as well raised the peak of order 15 by a third.

#include "ppm/ppm.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "entropy/arith.h"
#include "foundation/memory.h"

namespace {

constexpr int kMaxTotal = 4095;  // a Total above this halves the context's counts

using Stat = PpmModel::Stat;
using Ctx = PpmModel::Ctx;
static_assert(sizeof(Stat) == 8 && sizeof(Ctx) == sizeof(Stat), "keep the node records compact");
// What one node is reported to cost at -v 2: its Stat and a context record
// of 12 bytes, as the figure has always been given.
constexpr int kNodeBytes = 20;
// The units of the arena that stand in for any block that cannot be had,
// after the two at offset 0 (no context): a failed allocation ends the run
// at the next byte, and until then the coder only needs places that exist.
constexpr uint32_t kSpareBlock = 2;
constexpr size_t kSpareUnits = size_t{2} << (9 - 1);
// Blocks of up to a cache line start on a multiple of their size, so that
// none of them straddles two lines.
constexpr size_t kLineUnits = 64 / sizeof(PpmModel::Stat);

// Whether some children of the context have a count of 0: Distinct counts
// the others.
inline bool HasZeroCounts(const Ctx& x)
{
    return x.NumStats != x.Distinct;
}

// Stats moved as whole 8-byte words: a copy of the record field by field
// costs three loads and stores per step in the shifting loop.
inline uint64_t LoadWord(const Stat* stat)
{
    uint64_t word;
    memcpy(&word, stat, sizeof word);
    return word;
}

inline void StoreWord(Stat* stat, uint64_t word)
{
    memcpy(stat, &word, sizeof word);
}

inline int SymbolOfWord(uint64_t word)
{
    Stat stat;
    memcpy(&stat, &word, sizeof stat);
    return stat.Symbol;
}

// Moves the child at k to the head.
void RaiseChild(Stat* list, int head, int k)
{
    if (k != head) {
        const Stat moved = list[k];
        memmove(list + k, list + k + 1, static_cast<size_t>(head - k) * sizeof(Stat));
        list[head] = moved;
    }
}

}  // namespace

// Grows a table of records by realloc, which keeps indices valid. Beyond
// 32-bit indices, the memory limit or the heap it fails the report and
// leaves the table as it was: the callers then hand out places that exist,
// and the coding loop stops at the next byte.
template <typename Record>
bool PpmModel::GrowTable(Record*& table, size_t& capacity, size_t needed)
{
    size_t grown = capacity * 2;
    if (grown < needed)
        grown = needed;
    if (grown > UINT32_MAX)
        grown = UINT32_MAX;
    if (grown < needed)
        return report_.Fail(Status::kTooLarge, "NewNode(): Not enough memory");
    const uint64_t more = (grown - capacity) * sizeof(Record);
    MemoryBudget* const budget = report_.Budget();
    if (budget != nullptr && !budget->Take(more))
        return FailMemoryLimit(report_, more);
    void* const area = realloc(table, grown * sizeof(Record));
    if (area == nullptr) {
        if (budget != nullptr)
            budget->Give(more);
        return report_.Fail(Status::kNoMemory, "NewNode(): Not enough memory");
    }
    charged_ += more;
    table = static_cast<Record*>(area);
    capacity = grown;
    return true;
}

// A block of 2 << sizeClass units. Moves the arena: callers refetch
// pointers.
uint32_t PpmModel::AllocBlock(int sizeClass)
{
    const uint32_t reused = freeBlocks_[sizeClass];
    if (reused != 0) {
        memcpy(&freeBlocks_[sizeClass], arena_ + reused, sizeof(uint32_t));
        return reused;
    }
    const size_t size = size_t{2} << sizeClass;
    const size_t needed = arenaUsed_ + kLineUnits + size;
    if (needed > arenaCapacity_ && !GrowTable(arena_, arenaCapacity_, needed))
        return kSpareBlock;  // the run is over
    // The units skipped to align the block become blocks of the smallest
    // class; the arena and every block hold an even number of units.
    const size_t align = size < kLineUnits ? size : kLineUnits;
    const size_t at = reinterpret_cast<uintptr_t>(arena_) / sizeof(Unit) + arenaUsed_;
    for (size_t skip = (align - at % align) % align; skip >= 2; skip -= 2) {
        FreeBlock(static_cast<uint32_t>(arenaUsed_), 0);
        arenaUsed_ += 2;
    }
    const auto offset = static_cast<uint32_t>(arenaUsed_);
    arenaUsed_ += size;
    return offset;
}

void PpmModel::FreeBlock(uint32_t offset, int sizeClass)
{
    if (offset == kSpareBlock)
        return;
    memcpy(arena_ + offset, &freeBlocks_[sizeClass], sizeof(uint32_t));
    freeBlocks_[sizeClass] = offset;
}

// An empty context with room for one child. Moves the arena: callers
// refetch pointers.
uint32_t PpmModel::NewContext()
{
    const uint32_t ci = AllocBlock(0);
    arena_[ci].C = Ctx{};
    return ci;
}

// Context_[o] has moved to `to`: so does the Stat that leads to it, which
// sits in the list of parent_[o] under lastByte_ (the root leads nowhere).
void PpmModel::MoveContext(int o, uint32_t to)
{
    const uint32_t from = context_[o];
    context_[o] = to;
    if (o == 0)
        return;
    const uint32_t parent = parent_[o];
    const int k = FindInList(parent, CtxOf(parent).NumStats, lastByte_);
    if (k < 0 || ListOf(parent)[k].Successor != from) {
        report_.Fail(Status::kDamaged, "NewNode(): model out of step");
        return;
    }
    ListOf(parent)[k].Successor = to;
}

// NewNode: appends a child with count 0 at the head of context_[o]'s list.
void PpmModel::NewNode(int o, int symbol, uint32_t successor)
{
    uint32_t ci = context_[o];
    const int n = CtxOf(ci).NumStats;
    if (n == 256) {
        report_.Fail(Status::kDamaged, "NewNode(): model out of step");
        return;
    }
    if (n != 0 && (n & (n + 1)) == 0) {
        // The block is full: move the context to one twice as big.
        const int sizeClass = static_cast<int>(std::bit_width(static_cast<unsigned>(n)));
        const uint32_t grown = AllocBlock(sizeClass);
        memmove(arena_ + grown, arena_ + ci, static_cast<size_t>(n + 1) * sizeof(Unit));
        FreeBlock(ci, sizeClass - 1);
        MoveContext(o, grown);
        ci = grown;
    }
    Stat& s = ListOf(ci)[n];
    s.Symbol = static_cast<uint8_t>(symbol);
    s.Unused = 0;
    s.Count = 0;
    s.Successor = successor;
    CtxOf(ci).NumStats = static_cast<uint16_t>(n + 1);
    nodeCount_++;
}

bool PpmModel::StartModel(int n)
{
    // About one Stat and one context record per byte to start with, as 8-byte
    // units; realloc grows the arena without copying once it is large. It
    // starts with offset 0, which ends the free chains, and the spare block.
    const size_t records = (n < (1 << 21) ? static_cast<size_t>(n) : size_t{1} << 21) + 4096;
    const size_t start = records * (sizeof(Stat) + 12) / sizeof(Stat) + kSpareBlock + kSpareUnits;
    const uint64_t bytes = start * sizeof(Unit);
    MemoryBudget* const budget = report_.Budget();
    if (budget != nullptr && !budget->Take(bytes))
        return FailMemoryLimit(report_, bytes);
    charged_ = bytes;
    arenaCapacity_ = start;
    arena_ = static_cast<Unit*>(malloc(arenaCapacity_ * sizeof(Unit)));
    if (arena_ == nullptr) {
        FreeModel();
        return report_.Fail(Status::kNoMemory, "NewNode(): Not enough memory");
    }
    AdviseHugePages(arena_, arenaCapacity_ * sizeof(Unit));
    arenaUsed_ = kSpareBlock + kSpareUnits;
    arena_[kSpareBlock].C = Ctx{};
    for (uint32_t& head : freeBlocks_)
        head = 0;
    context_[0] = NewContext();
    nodeCount_ = 1;
    for (int o = 1; o <= kMaxOrder; o++)
        context_[o] = 0;
    lastByte_ = 0;
    memset(excluded_, 0, sizeof excluded_);
    stamp_ = 0;
    lazyRoot_ = order_ >= 2;
    memset(rootPlace_, 0xFF, sizeof rootPlace_);
    rootSettledTo_ = 0;
    memset(rootSeen_, 0, sizeof rootSeen_);
    rootSeenStamp_ = 0;
    return true;
}

void PpmModel::FreeModel()
{
    free(arena_);
    arena_ = nullptr;
    arenaCapacity_ = 0;
    if (report_.Budget() != nullptr)
        report_.Budget()->Give(charged_);
    charged_ = 0;
}

void PpmModel::PrintAllocated()
{
    if (report_.Verbose() >= 2)
        report_.Print("%lld bytes allocated\n", nodeCount_ * kNodeBytes);
}

inline void PpmModel::StartPosition()
{
    if (stamp_ > UINT32_MAX - 64) {
        memset(excluded_, 0, sizeof excluded_);
        stamp_ = 0;
    }
    positionStamp_ = ++stamp_;
    excludedCount_ = 0;
    // All entries, not only 0..top: a fixed size makes a couple of stores
    // instead of a call.
    static_assert(kPresent == 0);
    memset(where_, kPresent, sizeof where_);
}

// Excludes every child of a context in which nothing was excluded yet.
// Returns true when the list holds children with a count of 0.
inline bool PpmModel::ExcludeAll(uint32_t ci, const Ctx& x)
{
    const Stat* const list = ListOf(ci);
    const uint32_t mark = ++stamp_;
    for (int k = x.NumStats - 1; k >= 0; k--)
        if (list[k].Count != 0)
            excluded_[list[k].Symbol] = mark;
    excludedCount_ += x.Distinct;
    return HasZeroCounts(x);
}

// Halves every count of the context; the new Total is their sum.
int PpmModel::Rescale(uint32_t ci, Ctx& x)
{
    Stat* const list = ListOf(ci);
    int sum = 0;
    int distinct = 0;
    for (int k = 0; k < x.NumStats; k++) {
        list[k].Count >>= 1;
        sum += list[k].Count;
        distinct += list[k].Count != 0;
    }
    x.Sum = static_cast<uint16_t>(sum);
    x.Distinct = static_cast<uint16_t>(distinct);
    return sum;
}

// Moves the child with symbol c, which list[0..head] holds, to the head;
// one pass from the head finds it and shifts the children it passes.
inline void PpmModel::RaiseSymbol(Stat* list, int head, int c)
{
    int j = head;
    uint64_t carry = LoadWord(list + j);
    while (SymbolOfWord(carry) != c) {
        if (j == 0) {
            report_.Fail(Status::kDamaged, "RaiseSymbol(): model out of step");
            return;
        }
        const uint64_t next = LoadWord(list + --j);
        StoreWord(list + j, carry);
        carry = next;
    }
    StoreWord(list + head, carry);
}

// The place of c in the list, or -1.
inline int PpmModel::FindInList(uint32_t ci, int n, int c) const
{
    const Stat* const list = ListOf(ci);
    int k = n - 1;
    while (k >= 0 && list[k].Symbol != c)
        k--;
    return k;
}

// Brings the lazy root's list into move-to-front order for position pos.
// The children counted since the last settling are the distinct values of
// block_[rootSettledTo_..pos), placed at the head by their last occurrence,
// most recent at the head; the others keep their order behind them.
void PpmModel::SettleRoot(int pos)
{
    Stat* const list = ListOf(context_[0]);
    const int n = CtxOf(context_[0]).NumStats;
    const uint32_t mark = ++rootSeenStamp_;
    uint8_t recent[256];  // most recent first
    int numRecent = 0;
    for (int p = pos - 1; p >= rootSettledTo_ && numRecent < n; p--) {
        const int b = block_[p];
        if (rootSeen_[b] != mark) {
            rootSeen_[b] = mark;
            recent[numRecent++] = static_cast<uint8_t>(b);
        }
    }
    int placed = 0;
    for (int k = 0; k < n; k++)
        if (rootSeen_[list[k].Symbol] != mark)
            rootScratch_[placed++] = list[k];
    for (int i = numRecent - 1; i >= 0; i--)
        rootScratch_[placed++] = list[rootPlace_[recent[i]]];
    if (placed != n) {
        report_.Fail(Status::kDamaged, "SettleRoot(): model out of step");
        return;
    }
    memcpy(list, rootScratch_, static_cast<size_t>(n) * sizeof(Stat));
    for (int k = 0; k < n; k++)
        rootPlace_[list[k].Symbol] = static_cast<int16_t>(k);
    rootSettledTo_ = pos;
}

// Counts the child at place k of context ci's list, whose context is the
// order-(o + 1) context of the next position.
inline void PpmModel::CountChild(int o, uint32_t ci, int k)
{
    Ctx& x = CtxOf(ci);
    Stat& s = ListOf(ci)[k];
    x.Distinct = static_cast<uint16_t>(x.Distinct + (s.Count == 0));
    s.Count++;
    x.Sum++;
    int total = x.Total + 1;
    if (total > kMaxTotal)
        total = Rescale(ci, x);
    x.Total = static_cast<uint16_t>(total);
    if (o < order_) {
        context_[o + 1] = s.Successor;
        parent_[o + 1] = ci;
        __builtin_prefetch(arena_ + s.Successor);
    }
}

// Appends a child for c at the head of context_[o]'s list, which may move
// the context; returns the child's place.
int PpmModel::AddChild(int o, int c)
{
    NewNode(o, c, o < order_ ? NewContext() : 0);
    Ctx& x = CtxOf(context_[o]);
    x.Total++;  // a new child adds 2 to the gauge
    return x.NumStats - 1;
}

// Counts byte c in every order from top down, moving it to the head of each
// list (but a lazy root's), and sets the contexts of the next position.
void PpmModel::UpdateModel(int c, int top)
{
    const int lowestMoved = lazyRoot_ ? 1 : 0;
    for (int o = top; o >= lowestMoved; o--) {
        const uint32_t ci = context_[o];
        const int head = CtxOf(ci).NumStats - 1;
        int k = head;
        switch (where_[o]) {
        case kPresent:
            RaiseSymbol(ListOf(ci), head, c);
            break;
        case kFound:
            RaiseChild(ListOf(ci), head, wherePos_[o]);
            break;
        case kMaybe:
            if (const int found = FindInList(ci, head + 1, c); found >= 0) {
                RaiseChild(ListOf(ci), head, found);
                break;
            }
            [[fallthrough]];
        default:  // kAbsent
            k = AddChild(o, c);
            break;
        }
        CountChild(o, context_[o], k);
    }
    if (lazyRoot_) {
        int k = rootPlace_[c];
        if (k < 0) {
            k = AddChild(0, c);
            rootPlace_[c] = static_cast<int16_t>(k);
        }
        CountChild(0, context_[0], k);
    }
    lastByte_ = c;
}

inline void PpmModel::NoteWhere(int o, int k)
{
    where_[o] = k >= 0 ? kFound : kAbsent;
    wherePos_[o] = k;
}

// ---- Encoding ----

// The first context tried at a position: nothing is excluded, so S is the
// kept sum and the walk stops at the byte.
inline bool PpmModel::EncodeFirst(int o, int c)
{
    const uint32_t ci = context_[o];
    const Ctx& x = CtxOf(ci);
    const Stat* const list = ListOf(ci);
    int k = x.NumStats - 1;
    int low = 0;
    while (k >= 0 && list[k].Symbol != c) {
        low += list[k].Count;
        k--;
    }
    NoteWhere(o, k);
    const int sum = x.Sum;
    const int total = sum + x.Distinct;
    if (k >= 0 && list[k].Count != 0) {
        encoder_.Encode(low, low + list[k].Count, total);
        return true;
    }
    encoder_.Encode(sum, total, total);
    ExcludeAll(ci, x);
    return false;
}

// A later context: S leaves out the excluded children, so the whole list is
// walked; the children it counts are excluded for the orders below.
inline bool PpmModel::EncodeExcluding(int o, int c)
{
    const uint32_t ci = context_[o];
    const Ctx& x = CtxOf(ci);
    const Stat* const list = ListOf(ci);
    const uint32_t mark = ++stamp_;
    const uint32_t before = positionStamp_;
    where_[o] = kAbsent;
    int sum = 0;
    int low = -1;
    int high = 0;
    int taken = 0;
    for (int k = x.NumStats - 1; k >= 0; k--) {
        const int symbol = list[k].Symbol;
        const int count = list[k].Count;
        // Branch-free: whether a child is excluded is not predictable.
        const bool take = count != 0 && excluded_[symbol] <= before;
        if (symbol == c) {
            NoteWhere(o, k);
            if (take) {
                low = sum;
                high = sum + count;
            }
        }
        sum += take ? count : 0;
        excluded_[symbol] = take ? mark : excluded_[symbol];
        taken += take;
    }
    excludedCount_ += taken;
    const int total = sum + x.Distinct;
    if (low >= 0) {
        encoder_.Encode(low, high, total);
        return true;
    }
    encoder_.Encode(sum, total, total);
    return false;
}

// Every value not excluded has a count of 1, in increasing order.
void PpmModel::EncodeOrderMinusOne(int c)
{
    int rank = 0;
    for (int b = 0; b < c; b++)
        rank += !IsExcluded(b);
    encoder_.Encode(rank, rank + 1, 256 - excludedCount_);
}

inline void PpmModel::EncodeByte(int pos, int c)
{
    const int top = pos < order_ ? pos : order_;
    StartPosition();
    bool excluding = false;
    bool coded = false;
    for (int o = top; o >= 0 && !coded; o--) {
        if (CtxOf(context_[o]).NumStats == 0) {
            where_[o] = kAbsent;
            continue;
        }
        if (o == 0 && lazyRoot_)
            SettleRoot(pos);
        coded = excluding ? EncodeExcluding(o, c) : EncodeFirst(o, c);
        excluding = true;
    }
    if (!coded)
        EncodeOrderMinusOne(c);
    UpdateModel(c, top);
}

// ---- Decoding ----

// The child whose cumulative count first exceeds the coded count among those
// `counted` accepts, walked from the head; the walk is bounded by the list.
template <typename Counted>
inline int PpmModel::DecodeInList(int o, AriDecoder::CountProbe probe, int total, Counted counted)
{
    const uint32_t ci = context_[o];
    const Stat* const list = ListOf(ci);
    int cum = 0;
    for (int k = CtxOf(ci).NumStats - 1; k >= 0; k--) {
        cum += counted(list[k]) ? list[k].Count : 0;
        if (probe.Exceeds(cum)) {
            decoder_.Decode(cum - list[k].Count, cum, total);
            NoteWhere(o, k);
            return list[k].Symbol;
        }
    }
    report_.Fail(Status::kDamaged, "PPMDecode(): context statistics out of step");
    return 0;
}

// The first context tried: nothing is excluded. Returns the byte, or -1
// after an escape.
inline int PpmModel::DecodeFirst(int o)
{
    const uint32_t ci = context_[o];
    const Ctx& x = CtxOf(ci);
    const int sum = x.Sum;
    const int total = sum + x.Distinct;
    const AriDecoder::CountProbe probe = decoder_.ProbeCount(total);
    if (probe.Exceeds(sum))
        return DecodeInList(o, probe, total, [](const Stat&) { return true; });
    decoder_.Decode(sum, total, total);
    where_[o] = ExcludeAll(ci, x) ? kMaybe : kAbsent;
    return -1;
}

// A later context: one walk sums and marks the children not excluded yet,
// keeping the running sum after each child; the byte is then the first
// child whose running sum exceeds the count, found by counting the sums
// that do not (they rise along the walk).
inline int PpmModel::DecodeExcluding(int o)
{
    const uint32_t ci = context_[o];
    const Ctx& x = CtxOf(ci);
    const Stat* const list = ListOf(ci);
    const int n = x.NumStats;
    const uint32_t mark = ++stamp_;
    const uint32_t before = positionStamp_;
    int sum = 0;
    int taken = 0;
    for (int walked = 0; walked < n; walked++) {
        const Stat& s = list[n - 1 - walked];
        const int symbol = s.Symbol;
        const int count = s.Count;
        // Branch-free: whether a child is excluded is not predictable.
        const bool take = count != 0 && excluded_[symbol] <= before;
        sum += take ? count : 0;
        runningSum_[walked] = sum;
        excluded_[symbol] = take ? mark : excluded_[symbol];
        taken += take;
    }
    excludedCount_ += taken;
    const int total = sum + x.Distinct;
    const AriDecoder::CountProbe probe = decoder_.ProbeCount(total);
    if (probe.Exceeds(sum)) {
        int walked = 0;
        for (int i = 0; i < n; i++)
            walked += !probe.Exceeds(runningSum_[i]);
        const Stat& s = list[n - 1 - walked];
        decoder_.Decode(runningSum_[walked] - s.Count, runningSum_[walked], total);
        NoteWhere(o, n - 1 - walked);
        return s.Symbol;
    }
    decoder_.Decode(sum, total, total);
    // The byte has no non-zero count here; only a zero-count child may hold it.
    where_[o] = HasZeroCounts(x) ? kMaybe : kAbsent;
    return -1;
}

int PpmModel::DecodeOrderMinusOne(int top)
{
    const int values = 256 - excludedCount_;
    if (values <= 0) {
        // Only damaged data escapes from every value; the checksum rejects
        // the block. The byte taken is then in lists that escaped, so the
        // update must search them.
        for (int o = 0; o <= top; o++)
            if (where_[o] == kAbsent)
                where_[o] = kMaybe;
        return 0;
    }
    int v = decoder_.GetCount(values);
    if (v >= values)
        v = values - 1;  // damaged data: stay inside the table
    decoder_.Decode(v, v + 1, values);
    for (int b = 0; b < 256; b++) {
        if (IsExcluded(b))
            continue;
        if (v == 0)
            return b;
        v--;
    }
    return 0;  // not reached: `values` counts the values not excluded
}

inline int PpmModel::DecodeByte(int pos)
{
    const int top = pos < order_ ? pos : order_;
    StartPosition();
    bool excluding = false;
    int c = -1;
    for (int o = top; o >= 0 && c < 0; o--) {
        if (CtxOf(context_[o]).NumStats == 0) {
            where_[o] = kAbsent;
            continue;
        }
        if (o == 0 && lazyRoot_)
            SettleRoot(pos);
        c = excluding ? DecodeExcluding(o) : DecodeFirst(o);
        excluding = true;
    }
    if (c < 0)
        c = DecodeOrderMinusOne(top);
    UpdateModel(c, top);
    return c;
}

bool PpmModel::Encode(BitWriter& out, const uint8_t* block, int n, int order, int level)
{
    (void)level;
    order_ = order < 0 ? 0 : (order > kMaxOrder ? kMaxOrder : order);
    block_ = block;
    out.PutBits(4, static_cast<uint32_t>(order_));
    if (!StartModel(n))
        return false;
    encoder_.Start(out);
    for (int pos = 0; pos < n && !report_.Failed();)
        for (const int stop = report_.StretchEnd(pos, n); pos < stop && !report_.Failed(); pos++)
            EncodeByte(pos, block[pos]);
    encoder_.Finish();
    if (!report_.Failed())
        PrintAllocated();
    FreeModel();
    return !report_.Failed();
}

int PpmModel::Decode(BitReader& in, uint8_t* block, int n)
{
    order_ = static_cast<int>(in.GetBits(4));
    block_ = block;
    if (report_.Failed() || !StartModel(n))
        return -1;
    decoder_.Start(in);
    // A damaged run that has run out of input decodes from zero bits: the
    // report has failed, and the loop stops at the next byte.
    for (int pos = 0; pos < n && !report_.Failed();)
        for (const int stop = report_.StretchEnd(pos, n); pos < stop && !report_.Failed(); pos++)
            block[pos] = static_cast<uint8_t>(DecodeByte(pos));
    if (!report_.Failed()) {
        decoder_.Finish();
        if (!report_.Failed())
            PrintAllocated();
    }
    FreeModel();
    return report_.Failed() ? -1 : n;
}
