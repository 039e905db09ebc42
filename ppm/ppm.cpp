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
//   - A child list is an array of 8-byte Stats, kept in list order with the
//     head at the end: walks are sequential scans, a new head is appended,
//     and moving a child to the front shifts the few children before it.
//     Arrays come in power-of-two sizes from one arena, released ones are
//     reused by size, and the whole arena goes at once at the end of the
//     block. Contexts are 12-byte records indexed by 32-bit numbers, so
//     growing either table by realloc moves no reference.
//   - Every context keeps the sum of its children's counts and the number of
//     non-zero ones, so the first context tried at a position, where nothing
//     is excluded yet, codes with a walk that stops at the byte.
//   - Exclusion flags are stamps, so a position starts without clearing 256
//     flags. The walks over lists with exclusions are free of branches on
//     the flags, and the decoder keeps the running sums of its walk, so it
//     finds the byte without walking the list a second time.
//   - The walks that code a byte note where it stands for the update. The
//     orders below the one that coded it hold the byte for sure, so a single
//     pass from the head finds it and shifts the children it passes, moving
//     8-byte words.
//   - From order 2 up the root, which counts every byte but is walked
//     rarely, keeps its children in place and finds them through a table
//     by value; its list is put in move-to-front order only before a walk,
//     from the bytes of the block since the last one.
//   - The contexts of the next position are prefetched as soon as they are
//     known.
//   - The two tables start in huge pages: a large model is reached at
//     random, and with small pages most of those accesses missed the cached
//     address translations (order 3 runs 3 to 8% faster on large inputs,
//     order 5 about 20%). Only the first allocation is advised: advising
//     the grown tables as well raised the peak of order 15 by a third.

#include "ppm/ppm.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/engine.h"
#include "entropy/arith.h"
#include "foundation/bitstream.h"
#include "foundation/messages.h"

namespace {

constexpr int kMaxOrder = 15;
constexpr int kMaxTotal = 4095;  // a Total above this halves the context's counts

// A node of the tree is split in two records. Its Stat sits in its parent's
// child list and holds the symbol and its count; its Ctx is the context one
// order higher, made of the parent's context and the symbol, and holds the
// figures of its own child list. Index 0 of the Ctx table is the root, which
// is nobody's successor, so 0 also stands for "none".
struct Stat {
    uint8_t Symbol;
    uint8_t Unused;
    uint16_t Count;      // 4096 at most, for the instant before a rescale
    uint32_t Successor;  // the node's own context; 0 for nodes at order Order
};
struct Ctx {
    uint32_t Stats;     // first Stat of the child list in the arena
    uint16_t NumStats;  // children in the list, 0..256
    uint16_t Total;     // rescale gauge, at most kMaxTotal when stored
    uint16_t Sum;       // the children's counts added up
    uint16_t Distinct;  // children with a non-zero count: the escape count D
};
static_assert(sizeof(Stat) == 8 && sizeof(Ctx) == 12, "keep the node records compact");
// What one node costs, as reported by -v 2: its Stat and its context record.
constexpr int kNodeBytes = sizeof(Stat) + sizeof(Ctx);

// A child list is an array with room for a power of two of Stats; the head
// of the list is its last element, so a new head is appended and moving a
// child to the front shifts only the children in front of it.
constexpr int kSizeClasses = 9;  // room for 1, 2, 4, ..., 256 children

Stat* Arena = nullptr;
size_t ArenaUsed = 0;
size_t ArenaCapacity = 0;
uint32_t FreeArrays[kSizeClasses];  // released arrays by size class, chained through Successor

Ctx* Contexts = nullptr;
size_t ContextCount = 0;
size_t ContextCapacity = 0;

long long NodeCount = 0;

uint32_t Context[kMaxOrder + 1];

// Excluded[b] > PositionStamp: b is excluded at the current position.
uint32_t Excluded[256];
uint32_t Stamp = 0;
uint32_t PositionStamp = 0;
int ExcludedCount = 0;

// What coding learnt about the current byte in each order's list. The
// orders below the one that coded the byte were not walked, but hold it:
// every byte counted in a context was counted in its shorter contexts too.
enum : uint8_t {
    kPresent,  // in the list, place not known
    kFound,    // in the list at WherePos
    kAbsent,   // not in the list
    kMaybe,    // not with a non-zero count; may be there with count 0
};
uint8_t Where[kMaxOrder + 1];
int WherePos[kMaxOrder + 1];

// The decoder's running sums along one walk of a list.
int RunningSum[256];

// The root's list, lazily ordered. Every position counts its byte in the
// root, but the root is walked only when all longer contexts escape, which
// is rare from order 2 up. So from order 2 up the root's children stay in
// place when counted, found through RootPlace, and the list is brought into
// move-to-front order only before a walk: the children counted since the
// last walk go to the head by their last occurrence in the block, the others
// keep their order behind them.
bool LazyRoot = false;
int16_t RootPlace[256];   // the root's child for each byte value, or -1
int RootSettledTo = 0;    // the root's list is in order for Block[0..RootSettledTo)
uint32_t RootSeen[256];   // stamps of the values met by a settling scan
uint32_t RootSeenStamp = 0;
Stat RootScratch[256];

// Grows a table of records by realloc, which keeps indices valid; beyond
// 32-bit indices or the heap the run ends.
template <typename Record>
void GrowTable(Record*& table, size_t& capacity, size_t needed)
{
    size_t grown = capacity * 2;
    if (grown < needed)
        grown = needed;
    if (grown > UINT32_MAX)
        grown = UINT32_MAX;
    if (grown < needed)
        FatalError("NewNode(): Not enough memory");
    void* const block = realloc(table, grown * sizeof(Record));
    if (block == nullptr)
        FatalError("NewNode(): Not enough memory");
    table = static_cast<Record*>(block);
    capacity = grown;
}

// Room for 2^sizeClass Stats. Moves the arena: callers refetch pointers.
uint32_t AllocArray(int sizeClass)
{
    const uint32_t reused = FreeArrays[sizeClass];
    if (reused != 0) {
        FreeArrays[sizeClass] = Arena[reused].Successor;
        return reused;
    }
    const size_t size = size_t{1} << sizeClass;
    if (ArenaUsed + size > ArenaCapacity)
        GrowTable(Arena, ArenaCapacity, ArenaUsed + size);
    const auto offset = static_cast<uint32_t>(ArenaUsed);
    ArenaUsed += size;
    return offset;
}

void FreeArray(uint32_t offset, int sizeClass)
{
    Arena[offset].Successor = FreeArrays[sizeClass];
    FreeArrays[sizeClass] = offset;
}

// An empty context record. Moves the table: callers refetch references.
uint32_t NewContext()
{
    if (ContextCount == ContextCapacity)
        GrowTable(Contexts, ContextCapacity, ContextCount + 1);
    Contexts[ContextCount] = Ctx{};
    return static_cast<uint32_t>(ContextCount++);
}

// NewNode: appends a child with count 0 at the head of context ci's list.
void NewNode(uint32_t ci, int symbol, uint32_t successor)
{
    const int n = Contexts[ci].NumStats;
    if (n == 256)
        FatalError("NewNode(): model out of step");
    if ((n & (n - 1)) == 0) {
        // The array is full (or missing): move the list to one twice as big.
        const int sizeClass = n == 0 ? 0 : std::bit_width(static_cast<unsigned>(n));
        const uint32_t grown = AllocArray(sizeClass);
        if (n != 0) {
            memcpy(Arena + grown, Arena + Contexts[ci].Stats, static_cast<size_t>(n) * sizeof(Stat));
            FreeArray(Contexts[ci].Stats, sizeClass - 1);
        }
        Contexts[ci].Stats = grown;
    }
    Stat& s = Arena[Contexts[ci].Stats + n];
    s.Symbol = static_cast<uint8_t>(symbol);
    s.Unused = 0;
    s.Count = 0;
    s.Successor = successor;
    Contexts[ci].NumStats = static_cast<uint16_t>(n + 1);
    NodeCount++;
}

void StartModel()
{
    // About one record per byte to start with; realloc grows the tables
    // without copying once they are large.
    const size_t start = (N < (1 << 21) ? static_cast<size_t>(N) : size_t{1} << 21) + 4096;
    ArenaCapacity = start;
    ContextCapacity = start;
    Arena = static_cast<Stat*>(malloc(ArenaCapacity * sizeof(Stat)));
    Contexts = static_cast<Ctx*>(malloc(ContextCapacity * sizeof(Ctx)));
    if (Arena == nullptr || Contexts == nullptr)
        FatalError("NewNode(): Not enough memory");
    AdviseHugePages(Arena, ArenaCapacity * sizeof(Stat));
    AdviseHugePages(Contexts, ContextCapacity * sizeof(Ctx));
    ArenaUsed = 1;  // offset 0 ends the free chains
    for (uint32_t& head : FreeArrays)
        head = 0;
    ContextCount = 0;
    Context[0] = NewContext();
    NodeCount = 1;
    for (int o = 1; o <= kMaxOrder; o++)
        Context[o] = 0;
    memset(Excluded, 0, sizeof Excluded);
    Stamp = 0;
    LazyRoot = Order >= 2;
    memset(RootPlace, 0xFF, sizeof RootPlace);
    RootSettledTo = 0;
    memset(RootSeen, 0, sizeof RootSeen);
    RootSeenStamp = 0;
}

void FreeModel()
{
    free(Arena);
    Arena = nullptr;
    ArenaCapacity = 0;
    free(Contexts);
    Contexts = nullptr;
    ContextCapacity = 0;
}

void PrintAllocated()
{
    if (Verbose >= 2)
        fprintf(stderr, "%lld bytes allocated\n", NodeCount * kNodeBytes);
}

void StartPosition()
{
    if (Stamp > UINT32_MAX - 64) {
        memset(Excluded, 0, sizeof Excluded);
        Stamp = 0;
    }
    PositionStamp = ++Stamp;
    ExcludedCount = 0;
    // All entries, not only 0..top: a fixed size makes a couple of stores
    // instead of a call.
    static_assert(kPresent == 0);
    memset(Where, kPresent, sizeof Where);
}

inline bool IsExcluded(int symbol)
{
    return Excluded[symbol] > PositionStamp;
}

// Whether some children of the context have a count of 0: Distinct counts
// the others.
inline bool HasZeroCounts(const Ctx& x)
{
    return x.NumStats != x.Distinct;
}

// Excludes every child of a context in which nothing was excluded yet.
// Returns true when the list holds children with a count of 0.
bool ExcludeAll(const Ctx& x)
{
    const Stat* const list = Arena + x.Stats;
    const uint32_t mark = ++Stamp;
    for (int k = x.NumStats - 1; k >= 0; k--)
        if (list[k].Count != 0)
            Excluded[list[k].Symbol] = mark;
    ExcludedCount += x.Distinct;
    return HasZeroCounts(x);
}

// Halves every count of the context; the new Total is their sum.
int Rescale(Ctx& x)
{
    Stat* const list = Arena + x.Stats;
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

// Moves the child with symbol c, which list[0..head] holds, to the head;
// one pass from the head finds it and shifts the children it passes.
void RaiseSymbol(Stat* list, int head, int c)
{
    int j = head;
    uint64_t carry = LoadWord(list + j);
    while (SymbolOfWord(carry) != c) {
        if (j == 0)
            FatalError("RaiseSymbol(): model out of step");
        const uint64_t next = LoadWord(list + --j);
        StoreWord(list + j, carry);
        carry = next;
    }
    StoreWord(list + head, carry);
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

// The place of c in the list, or -1.
int FindInList(const Ctx& x, int c)
{
    const Stat* const list = Arena + x.Stats;
    int k = x.NumStats - 1;
    while (k >= 0 && list[k].Symbol != c)
        k--;
    return k;
}

// Brings the lazy root's list into move-to-front order for position pos.
// The children counted since the last settling are the distinct values of
// Block[RootSettledTo..pos), placed at the head by their last occurrence,
// most recent at the head; the others keep their order behind them.
void SettleRoot(int pos)
{
    Ctx& x = Contexts[0];
    Stat* const list = Arena + x.Stats;
    const int n = x.NumStats;
    const uint32_t mark = ++RootSeenStamp;
    uint8_t recent[256];  // most recent first
    int numRecent = 0;
    for (int p = pos - 1; p >= RootSettledTo && numRecent < n; p--) {
        const int b = Block[p];
        if (RootSeen[b] != mark) {
            RootSeen[b] = mark;
            recent[numRecent++] = static_cast<uint8_t>(b);
        }
    }
    int placed = 0;
    for (int k = 0; k < n; k++)
        if (RootSeen[list[k].Symbol] != mark)
            RootScratch[placed++] = list[k];
    for (int i = numRecent - 1; i >= 0; i--)
        RootScratch[placed++] = list[RootPlace[recent[i]]];
    if (placed != n)
        FatalError("SettleRoot(): model out of step");
    memcpy(list, RootScratch, static_cast<size_t>(n) * sizeof(Stat));
    for (int k = 0; k < n; k++)
        RootPlace[list[k].Symbol] = static_cast<int16_t>(k);
    RootSettledTo = pos;
}

// Counts the child at place k of context ci's list, whose context is the
// order-(o + 1) context of the next position.
inline void CountChild(int o, uint32_t ci, int k)
{
    Ctx& x = Contexts[ci];
    Stat& s = Arena[x.Stats + k];
    x.Distinct += s.Count == 0;
    s.Count++;
    x.Sum++;
    int total = x.Total + 1;
    if (total > kMaxTotal)
        total = Rescale(x);
    x.Total = static_cast<uint16_t>(total);
    if (o < Order) {
        Context[o + 1] = s.Successor;
        __builtin_prefetch(Contexts + s.Successor);
    }
}

// Appends a child for c at the head of context ci's list; returns its place.
int AddChild(int o, uint32_t ci, int c)
{
    NewNode(ci, c, o < Order ? NewContext() : 0);
    Contexts[ci].Total++;  // a new child adds 2 to the gauge
    return Contexts[ci].NumStats - 1;
}

// Counts byte c in every order from top down, moving it to the head of each
// list (but a lazy root's), and sets the contexts of the next position.
void UpdateModel(int c, int top)
{
    const int lowestMoved = LazyRoot ? 1 : 0;
    for (int o = top; o >= lowestMoved; o--) {
        const uint32_t ci = Context[o];
        const Ctx& x = Contexts[ci];
        const int head = x.NumStats - 1;
        switch (Where[o]) {
        case kPresent:
            RaiseSymbol(Arena + x.Stats, head, c);
            break;
        case kFound:
            RaiseChild(Arena + x.Stats, head, WherePos[o]);
            break;
        case kMaybe:
            if (const int k = FindInList(x, c); k >= 0) {
                RaiseChild(Arena + x.Stats, head, k);
                break;
            }
            [[fallthrough]];
        default:  // kAbsent
            AddChild(o, ci, c);
            break;
        }
        CountChild(o, ci, Contexts[ci].NumStats - 1);
    }
    if (LazyRoot) {
        int k = RootPlace[c];
        if (k < 0) {
            k = AddChild(0, Context[0], c);
            RootPlace[c] = static_cast<int16_t>(k);
        }
        CountChild(0, Context[0], k);
    }
}

void NoteWhere(int o, int k)
{
    Where[o] = k >= 0 ? kFound : kAbsent;
    WherePos[o] = k;
}

// ---- Encoding ----

// The first context tried at a position: nothing is excluded, so S is the
// kept sum and the walk stops at the byte.
bool EncodeFirst(int o, int c)
{
    const Ctx& x = Contexts[Context[o]];
    const Stat* const list = Arena + x.Stats;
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
        AriEncode(low, low + list[k].Count, total);
        return true;
    }
    AriEncode(sum, total, total);
    ExcludeAll(x);
    return false;
}

// A later context: S leaves out the excluded children, so the whole list is
// walked; the children it counts are excluded for the orders below.
bool EncodeExcluding(int o, int c)
{
    const Ctx& x = Contexts[Context[o]];
    const Stat* const list = Arena + x.Stats;
    const uint32_t mark = ++Stamp;
    const uint32_t before = PositionStamp;
    Where[o] = kAbsent;
    int sum = 0;
    int low = -1;
    int high = 0;
    int taken = 0;
    for (int k = x.NumStats - 1; k >= 0; k--) {
        const int symbol = list[k].Symbol;
        const int count = list[k].Count;
        // Branch-free: whether a child is excluded is not predictable.
        const bool take = count != 0 && Excluded[symbol] <= before;
        if (symbol == c) {
            NoteWhere(o, k);
            if (take) {
                low = sum;
                high = sum + count;
            }
        }
        sum += take ? count : 0;
        Excluded[symbol] = take ? mark : Excluded[symbol];
        taken += take;
    }
    ExcludedCount += taken;
    const int total = sum + x.Distinct;
    if (low >= 0) {
        AriEncode(low, high, total);
        return true;
    }
    AriEncode(sum, total, total);
    return false;
}

// Every value not excluded has a count of 1, in increasing order.
void EncodeOrderMinusOne(int c)
{
    int rank = 0;
    for (int b = 0; b < c; b++)
        rank += !IsExcluded(b);
    AriEncode(rank, rank + 1, 256 - ExcludedCount);
}

void EncodeByte(int pos, int c)
{
    const int top = pos < Order ? pos : Order;
    StartPosition();
    bool excluding = false;
    bool coded = false;
    for (int o = top; o >= 0 && !coded; o--) {
        if (Contexts[Context[o]].NumStats == 0) {
            Where[o] = kAbsent;
            continue;
        }
        if (o == 0 && LazyRoot)
            SettleRoot(pos);
        coded = excluding ? EncodeExcluding(o, c) : EncodeFirst(o, c);
        excluding = true;
    }
    if (!coded)
        EncodeOrderMinusOne(c);
    UpdateModel(c, top);
}

// ---- Decoding ----

// The child whose cumulative count first exceeds v among those `counted`
// accepts, walked from the head; the walk is bounded by the list.
template <typename Counted>
int DecodeInList(int o, int v, int total, Counted counted)
{
    const Ctx& x = Contexts[Context[o]];
    const Stat* const list = Arena + x.Stats;
    int cum = 0;
    for (int k = x.NumStats - 1; k >= 0; k--) {
        cum += counted(list[k]) ? list[k].Count : 0;
        if (cum > v) {
            AriDecode(cum - list[k].Count, cum, total);
            NoteWhere(o, k);
            return list[k].Symbol;
        }
    }
    FatalError("PPMDecode(): context statistics out of step");
}

// The first context tried: nothing is excluded. Returns the byte, or -1
// after an escape.
int DecodeFirst(int o)
{
    const Ctx& x = Contexts[Context[o]];
    const int sum = x.Sum;
    const int total = sum + x.Distinct;
    const int v = AriGetCount(total);
    if (v < sum)
        return DecodeInList(o, v, total, [](const Stat&) { return true; });
    AriDecode(sum, total, total);
    Where[o] = ExcludeAll(x) ? kMaybe : kAbsent;
    return -1;
}

// A later context: one walk sums and marks the children not excluded yet,
// keeping the running sum after each child; the byte is then the first
// child whose running sum exceeds the count, found by counting the sums
// that do not (they rise along the walk).
int DecodeExcluding(int o)
{
    const Ctx& x = Contexts[Context[o]];
    const Stat* const list = Arena + x.Stats;
    const int n = x.NumStats;
    const uint32_t mark = ++Stamp;
    const uint32_t before = PositionStamp;
    int sum = 0;
    int taken = 0;
    for (int walked = 0; walked < n; walked++) {
        const Stat& s = list[n - 1 - walked];
        const int symbol = s.Symbol;
        const int count = s.Count;
        // Branch-free: whether a child is excluded is not predictable.
        const bool take = count != 0 && Excluded[symbol] <= before;
        sum += take ? count : 0;
        RunningSum[walked] = sum;
        Excluded[symbol] = take ? mark : Excluded[symbol];
        taken += take;
    }
    ExcludedCount += taken;
    const int total = sum + x.Distinct;
    const int v = AriGetCount(total);
    if (v < sum) {
        int walked = 0;
        for (int i = 0; i < n; i++)
            walked += RunningSum[i] <= v;
        const Stat& s = list[n - 1 - walked];
        AriDecode(RunningSum[walked] - s.Count, RunningSum[walked], total);
        NoteWhere(o, n - 1 - walked);
        return s.Symbol;
    }
    AriDecode(sum, total, total);
    // The byte has no non-zero count here; only a zero-count child may hold it.
    Where[o] = HasZeroCounts(x) ? kMaybe : kAbsent;
    return -1;
}

int DecodeOrderMinusOne(int top)
{
    const int values = 256 - ExcludedCount;
    if (values <= 0) {
        // Only damaged data escapes from every value; the checksum rejects
        // the block. The byte taken is then in lists that escaped, so the
        // update must search them.
        for (int o = 0; o <= top; o++)
            if (Where[o] == kAbsent)
                Where[o] = kMaybe;
        return 0;
    }
    int v = AriGetCount(values);
    if (v >= values)
        v = values - 1;  // damaged data: stay inside the table
    AriDecode(v, v + 1, values);
    for (int b = 0; b < 256; b++) {
        if (IsExcluded(b))
            continue;
        if (v == 0)
            return b;
        v--;
    }
    return 0;  // not reached: `values` counts the values not excluded
}

int DecodeByte(int pos)
{
    const int top = pos < Order ? pos : Order;
    StartPosition();
    bool excluding = false;
    int c = -1;
    for (int o = top; o >= 0 && c < 0; o--) {
        if (Contexts[Context[o]].NumStats == 0) {
            Where[o] = kAbsent;
            continue;
        }
        if (o == 0 && LazyRoot)
            SettleRoot(pos);
        c = excluding ? DecodeExcluding(o) : DecodeFirst(o);
        excluding = true;
    }
    if (c < 0)
        c = DecodeOrderMinusOne(top);
    UpdateModel(c, top);
    return c;
}

}  // namespace

void PPMEncode()
{
    if (Order < 0)
        Order = 0;
    if (Order > kMaxOrder)
        Order = kMaxOrder;
    PutBits(4, static_cast<uint32_t>(Order));
    StartModel();
    AriStartEncode();
    for (int pos = 0; pos < N; pos++)
        EncodeByte(pos, Block[pos]);
    AriEndEncode();
    PrintAllocated();
    FreeModel();
}

void PPMDecode()
{
    Order = static_cast<int>(GetBits(4));
    StartModel();
    AriStartDecode();
    for (int pos = 0; pos < N; pos++)
        Block[pos] = static_cast<uint8_t>(DecodeByte(pos));
    AriEndDecode();
    PrintAllocated();
    FreeModel();
}
