// Algorithm
//   Each byte is predicted by the contexts of the Order, Order-1, ..., 0
//   bytes before it, tried from the longest down. A context is a node of a
//   tree whose children are the bytes seen after it, each with a count, in a
//   singly linked list kept in move-to-front order. In a context holding the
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
//   - Nodes are 16-byte records in one pool, linked by 32-bit indices and
//     released at once at the end of the block; growing the pool by realloc
//     moves no index.
//   - Every context keeps the sum of its children's counts and the number of
//     non-zero ones, so the first context tried at a position, where nothing
//     is excluded yet, codes with a walk that stops at the byte.
//   - Exclusion flags are stamps, so a position starts without clearing 256
//     flags; the decoder marks a context's children with a stamp of its own
//     so that its second walk can tell them from earlier exclusions.
//   - The walks that code a byte also find its node (and the node before it)
//     for the update; only the orders below the one that coded it search.

#include "ppm/ppm.h"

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

// One node is both the entry of Symbol in its parent's context and the
// context one order higher. Index 0 is the root, which is nobody's child or
// sibling, so 0 also stands for "none" in Children and Next.
struct Node {
    uint32_t Symbol : 8;
    uint32_t Count : 13;     // 4096 at most, for the instant before a rescale
    uint32_t Distinct : 9;   // children with a non-zero count: the escape count D
    uint32_t Total : 12;     // rescale gauge, at most kMaxTotal when stored
    uint32_t Sum : 13;       // the children's counts added up
    uint32_t Children;
    uint32_t Next;
};
static_assert(sizeof(Node) == 16, "keep the node record compact");

Node* Nodes = nullptr;
uint32_t NodeCount = 0;
size_t NodeCapacity = 0;
size_t NodeLimit = 0;        // no block needs more than (Order + 1) * N + 1 nodes
long long AllocatedBytes = 0;

uint32_t Context[kMaxOrder + 1];

// Excluded[b] > PositionStamp: b is excluded at the current position.
uint32_t Excluded[256];
uint32_t Stamp = 0;
uint32_t PositionStamp = 0;
int ExcludedCount = 0;

// Where the coding walks met the current byte in each order's list.
enum : uint8_t { kUnknown, kAbsent, kFound };
uint8_t Where[kMaxOrder + 1];
uint32_t WhereNode[kMaxOrder + 1];
uint32_t WherePrev[kMaxOrder + 1];

void GrowNodes()
{
    if (NodeCapacity >= NodeLimit)
        FatalError("NewNode(): Not enough memory");
    size_t capacity = NodeCapacity * 2;
    if (capacity > NodeLimit)
        capacity = NodeLimit;
    void* const grown = realloc(Nodes, capacity * sizeof(Node));
    if (grown == nullptr)
        FatalError("NewNode(): Not enough memory");
    Nodes = static_cast<Node*>(grown);
    NodeCapacity = capacity;
}

// A node with all fields zero. Moves the pool: callers refetch references.
inline uint32_t NewNode()
{
    if (NodeCount == NodeCapacity)
        GrowNodes();
    const uint32_t index = NodeCount++;
    Nodes[index] = Node{};
    AllocatedBytes += static_cast<long long>(sizeof(Node));
    return index;
}

void StartModel()
{
    const size_t bound = static_cast<size_t>(Order + 1) * static_cast<size_t>(N) + 1;
    NodeLimit = bound < UINT32_MAX ? bound : UINT32_MAX;
    NodeCapacity = 0;
    NodeCount = 0;
    AllocatedBytes = 0;
    Nodes = nullptr;
    // Virtual space only: pages are touched as nodes are made.
    NodeCapacity = NodeLimit < static_cast<size_t>(N) + 65536 ? NodeLimit : static_cast<size_t>(N) + 65536;
    Nodes = static_cast<Node*>(malloc(NodeCapacity * sizeof(Node)));
    if (Nodes == nullptr)
        FatalError("NewNode(): Not enough memory");
    Context[0] = NewNode();
    for (int o = 1; o <= kMaxOrder; o++)
        Context[o] = 0;
    memset(Excluded, 0, sizeof Excluded);
    Stamp = 0;
}

void FreeModel()
{
    free(Nodes);
    Nodes = nullptr;
    NodeCapacity = 0;
    NodeCount = 0;
}

void PrintAllocated()
{
    if (Verbose >= 2)
        fprintf(stderr, "%lld bytes allocated\n", AllocatedBytes);
}

void StartPosition(int top)
{
    if (Stamp > UINT32_MAX - 64) {
        memset(Excluded, 0, sizeof Excluded);
        Stamp = 0;
    }
    PositionStamp = ++Stamp;
    ExcludedCount = 0;
    for (int o = 0; o <= top; o++)
        Where[o] = kUnknown;
}

inline bool IsExcluded(int symbol)
{
    return Excluded[symbol] > PositionStamp;
}

// Excludes every child of a context in which nothing was excluded yet.
// Returns true when the list holds children with a count of 0.
bool ExcludeAll(const Node& context)
{
    const Node* const nodes = Nodes;
    const uint32_t mark = ++Stamp;
    bool sawZero = false;
    for (uint32_t i = context.Children; i != 0; i = nodes[i].Next) {
        const Node& n = nodes[i];
        if (n.Count == 0) {
            sawZero = true;
            continue;
        }
        Excluded[n.Symbol] = mark;
        ExcludedCount++;
    }
    return sawZero;
}

// Halves every count of the context; the new Total is their sum.
int Rescale(Node& context)
{
    Node* const nodes = Nodes;
    int sum = 0;
    int distinct = 0;
    for (uint32_t i = context.Children; i != 0; i = nodes[i].Next) {
        Node& n = nodes[i];
        n.Count = n.Count >> 1;
        sum += n.Count;
        distinct += n.Count != 0;
    }
    context.Sum = sum;
    context.Distinct = distinct;
    return sum;
}

// Counts byte c in every order from top down, moving it to the head of each
// list, and sets the contexts of the next position.
void UpdateModel(int c, int top)
{
    for (int o = top; o >= 0; o--) {
        const uint32_t ctx = Context[o];
        uint32_t found = 0;
        uint32_t prev = 0;
        if (Where[o] == kFound) {
            found = WhereNode[o];
            prev = WherePrev[o];
        } else if (Where[o] == kUnknown) {
            const Node* const nodes = Nodes;
            for (found = nodes[ctx].Children; found != 0 && nodes[found].Symbol != static_cast<uint32_t>(c);
                 found = nodes[found].Next)
                prev = found;
        }
        int total;
        if (found == 0) {
            found = NewNode();
            Node& x = Nodes[ctx];
            Node& n = Nodes[found];
            n.Symbol = c;
            n.Next = x.Children;
            x.Children = found;
            x.Distinct = x.Distinct + 1;
            total = x.Total + 1;
        } else {
            Node& x = Nodes[ctx];
            Node& n = Nodes[found];
            if (prev != 0) {
                Nodes[prev].Next = n.Next;
                n.Next = x.Children;
                x.Children = found;
            }
            if (n.Count == 0)
                x.Distinct = x.Distinct + 1;
            total = x.Total;
        }
        Node& x = Nodes[ctx];
        Node& n = Nodes[found];
        n.Count = n.Count + 1;
        x.Sum = x.Sum + 1;
        total++;
        if (total > kMaxTotal)
            total = Rescale(x);
        x.Total = total;
        if (o < Order)
            Context[o + 1] = found;
    }
}

void NoteWhere(int o, uint32_t node, uint32_t prev)
{
    Where[o] = node != 0 ? kFound : kAbsent;
    WhereNode[o] = node;
    WherePrev[o] = prev;
}

// ---- Encoding ----

// The first context tried at a position: nothing is excluded, so S is the
// kept sum and the walk stops at the byte.
bool EncodeFirst(int o, int c)
{
    const Node* const nodes = Nodes;
    const Node& x = nodes[Context[o]];
    uint32_t prev = 0;
    uint32_t i = x.Children;
    int low = 0;
    while (i != 0 && nodes[i].Symbol != static_cast<uint32_t>(c)) {
        low += nodes[i].Count;
        prev = i;
        i = nodes[i].Next;
    }
    NoteWhere(o, i, prev);
    const int sum = x.Sum;
    const int total = sum + x.Distinct;
    if (i != 0 && nodes[i].Count != 0) {
        AriEncode(low, low + nodes[i].Count, total);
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
    const Node* const nodes = Nodes;
    const Node& x = nodes[Context[o]];
    const uint32_t mark = ++Stamp;
    Where[o] = kAbsent;
    int sum = 0;
    int low = -1;
    int high = 0;
    uint32_t prev = 0;
    for (uint32_t i = x.Children; i != 0; prev = i, i = nodes[i].Next) {
        const Node& n = nodes[i];
        const int symbol = n.Symbol;
        if (symbol == c)
            NoteWhere(o, i, prev);
        const int count = n.Count;
        if (count == 0 || IsExcluded(symbol))
            continue;
        if (symbol == c) {
            low = sum;
            high = sum + count;
        }
        sum += count;
        Excluded[symbol] = mark;
        ExcludedCount++;
    }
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
    StartPosition(top);
    bool excluding = false;
    bool coded = false;
    for (int o = top; o >= 0 && !coded; o--) {
        if (Nodes[Context[o]].Children == 0) {
            Where[o] = kAbsent;
            continue;
        }
        coded = excluding ? EncodeExcluding(o, c) : EncodeFirst(o, c);
        excluding = true;
    }
    if (!coded)
        EncodeOrderMinusOne(c);
    UpdateModel(c, top);
}

// ---- Decoding ----

// The node whose cumulative count first exceeds v among the children that
// `counted` accepts; the walk is bounded by the list whatever the data.
template <typename Counted>
int DecodeInList(int o, int v, int total, Counted counted)
{
    const Node* const nodes = Nodes;
    const Node& x = nodes[Context[o]];
    uint32_t prev = 0;
    int cum = 0;
    for (uint32_t i = x.Children; i != 0; prev = i, i = nodes[i].Next) {
        const Node& n = nodes[i];
        if (!counted(n))
            continue;
        cum += n.Count;
        if (cum > v) {
            AriDecode(cum - n.Count, cum, total);
            NoteWhere(o, i, prev);
            return n.Symbol;
        }
    }
    FatalError("PPMDecode(): context statistics out of step");
}

// The first context tried: nothing is excluded. Returns the byte, or -1
// after an escape.
int DecodeFirst(int o)
{
    const Node& x = Nodes[Context[o]];
    const int sum = x.Sum;
    const int total = sum + x.Distinct;
    const int v = AriGetCount(total);
    if (v < sum)
        return DecodeInList(o, v, total, [](const Node&) { return true; });
    AriDecode(sum, total, total);
    Where[o] = ExcludeAll(x) ? kUnknown : kAbsent;
    return -1;
}

// A later context: one walk sums and marks the children not excluded yet, a
// second one finds the byte among the children carrying this walk's mark.
int DecodeExcluding(int o)
{
    const Node* const nodes = Nodes;
    const Node& x = nodes[Context[o]];
    const uint32_t mark = ++Stamp;
    int sum = 0;
    bool sawZero = false;
    for (uint32_t i = x.Children; i != 0; i = nodes[i].Next) {
        const Node& n = nodes[i];
        if (n.Count == 0) {
            sawZero = true;
            continue;
        }
        if (IsExcluded(n.Symbol))
            continue;
        sum += n.Count;
        Excluded[n.Symbol] = mark;
        ExcludedCount++;
    }
    const int total = sum + x.Distinct;
    const int v = AriGetCount(total);
    if (v < sum)
        return DecodeInList(o, v, total, [mark](const Node& n) { return n.Count != 0 && Excluded[n.Symbol] == mark; });
    AriDecode(sum, total, total);
    // The byte has no non-zero count here; only a zero-count node may hold it.
    Where[o] = sawZero ? kUnknown : kAbsent;
    return -1;
}

int DecodeOrderMinusOne()
{
    const int values = 256 - ExcludedCount;
    if (values <= 0)
        return 0;  // only damaged data escapes from every value; the checksum rejects it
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
    StartPosition(top);
    bool excluding = false;
    int c = -1;
    for (int o = top; o >= 0 && c < 0; o--) {
        if (Nodes[Context[o]].Children == 0) {
            Where[o] = kAbsent;
            continue;
        }
        c = excluding ? DecodeExcluding(o) : DecodeFirst(o);
        excluding = true;
    }
    if (c < 0)
        c = DecodeOrderMinusOne();
    UpdateModel(c, top);
    return c;
}

}  // namespace

bool PPMBuilt()
{
    return true;
}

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
