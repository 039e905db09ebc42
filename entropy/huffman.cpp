// Huffman code construction and canonical coding.
//
// Algorithm
//   CompLens: a 1-based min-heap of symbol and node pointers, ordered by
//   count and, among equal counts, by subtree height, so that shallow
//   subtrees merge first and the longest code stays short. Inner nodes come
//   in order from a fixed pool; the last one taken is the root, and depths
//   follow from the root back down the pool (a parent is always taken after
//   its children).
//   CompCodes: canonical codes in which the longest codes are numerically
//   smallest: the longest length starts at code 0, each shorter length
//   starts at half of what follows the longer one.
//
// Optimizations
//   Decoding is table-driven: the first DecodeBits bits of the input index a
//   table that gives the symbol and its length at once; only longer codes
//   fall back to the canonical walk, one comparison per extra bit. The table
//   reproduces the canonical walk exactly, including for received lengths
//   that make no complete code, where bit patterns that are no code are
//   marked invalid.
#include "entropy/huffman.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "foundation/bitstream.h"
#include "foundation/messages.h"

namespace {

// Construction scratch, sized for the largest alphabet.
HufSymbol* Heap[kHufMaxSymbols + 1];  // 1-based, Heap[1] is the top
int HeapSize = 0;
HufSymbol HufNodes[kHufMaxSymbols - 1];

// The per-length table of the last table given to CompCodes.
int LenNb[kHufMaxLen + 1];
int FirstCode[kHufMaxLen + 1];
int LenOffset[kHufMaxLen + 1];
int LenMin = 0;
int LenMax = 0;

// Decoding state of the last table given to CompDecode.
int SymbolList[kHufMaxSymbols];

// A fast-table entry: bits 0-4 the code length, bit 5 set for a bit pattern
// that is no code, the symbol from bit 6 up. A length of 0 sends the lookup
// to the canonical walk for codes longer than DecodeBits.
constexpr int kLookupMaxBits = 10;  // 1024 entries, built per table
constexpr uint32_t kInvalidFlag = 1U << 5;
constexpr int kSymbolShift = 6;
uint32_t Lookup[1 << kLookupMaxBits];
int DecodeBits = 1;

// True when a is smaller than b in the heap order.
bool Smaller(const HufSymbol* a, const HufSymbol* b)
{
    return a->Count < b->Count || (a->Count == b->Count && a->Len < b->Len);
}

void UpdateHeap(int k)
{
    if (HeapSize < 2)
        Warning("HeapSize = %d in UpdateHeap()", HeapSize);
    HufSymbol* const v = Heap[k];
    for (;;) {
        int j = 2 * k;
        if (j > HeapSize)
            break;
        if (j < HeapSize && Smaller(Heap[j + 1], Heap[j]))
            j++;
        if (!Smaller(Heap[j], v))
            break;
        Heap[k] = Heap[j];
        k = j;
    }
    Heap[k] = v;
}

// Builds the tree over the given counts and leaves the code lengths in Len;
// Count is set from `counts`. Returns the longest length.
int BuildTree(HufTable* table, const int* counts)
{
    HufSymbol* const symbols = table->Symbols;
    HeapSize = 0;
    for (int i = 0; i < table->SymbolNb; i++) {
        symbols[i] = HufSymbol{counts[i], 0, 0, nullptr};
        if (counts[i] != 0)
            Heap[++HeapSize] = &symbols[i];
    }
    if (HeapSize < 2) {
        Warning("HeapSize (%d) < 2 in CompLens()", HeapSize);
        HeapSize++;
        Heap[HeapSize] = symbols[0].Count != 0 ? &symbols[1] : &symbols[0];
    }
    for (int k = HeapSize / 2; k >= 1; k--)
        UpdateHeap(k);

    int nodesUsed = 0;
    while (HeapSize > 1) {
        HufSymbol* const x = Heap[1];
        Heap[1] = Heap[HeapSize--];
        if (HeapSize > 1)
            UpdateHeap(1);
        HufSymbol* const y = Heap[1];
        HufSymbol* const z = &HufNodes[nodesUsed++];
        *z = HufSymbol{x->Count + y->Count, (x->Len > y->Len ? x->Len : y->Len) + 1, 0, nullptr};
        x->Parent = z;
        y->Parent = z;
        Heap[1] = z;
        if (HeapSize > 1)
            UpdateHeap(1);
    }

    // Depths from the root down: a parent always lies later in the pool.
    if (nodesUsed > 0)
        HufNodes[nodesUsed - 1].Len = 0;
    for (int i = nodesUsed - 2; i >= 0; i--)
        HufNodes[i].Len = HufNodes[i].Parent->Len + 1;
    int longest = 0;
    for (int i = 0; i < table->SymbolNb; i++) {
        HufSymbol& s = symbols[i];
        if (s.Parent != nullptr) {
            s.Len = s.Parent->Len + 1;
            if (s.Len > longest)
                longest = s.Len;
        }
    }
    return longest;
}

// Fills the fast table for the codes of at most DecodeBits bits. Entries
// whose canonical walk stops at length L form one contiguous range: those
// below the bound left by the shorter lengths and at or above FirstCode[L]
// shifted to the table width.
void BuildLookup()
{
    DecodeBits = LenMax < 1 ? 1 : (LenMax > kLookupMaxBits ? kLookupMaxBits : LenMax);
    const int size = 1 << DecodeBits;
    int bound = size;
    for (int L = 1; L <= DecodeBits && bound > 0; L++) {
        const int shift = DecodeBits - L;
        const long first = static_cast<long>(FirstCode[L]) << shift;
        if (first >= bound)
            continue;
        const int from = first < 0 ? 0 : static_cast<int>(first);
        for (int x = from; x < bound; x++) {
            const int index = (x >> shift) - FirstCode[L];
            if (index < LenNb[L])
                Lookup[x] = static_cast<uint32_t>(SymbolList[index + FirstCode[L] + LenOffset[L]]) << kSymbolShift |
                            static_cast<uint32_t>(L);
            else
                Lookup[x] = kInvalidFlag | static_cast<uint32_t>(L);
        }
        bound = from;
    }
    for (int x = 0; x < bound; x++)
        Lookup[x] = 0;
}

[[noreturn]] void InvalidCode(int len)
{
    if (InStream.BitCount < len)
        UnexpectedEnd("GetBit()");
    FatalError("GetHufSymbol(): invalid code");
}

// The canonical walk for codes longer than DecodeBits; `bits` holds the next
// kHufMaxLen bits of the input.
int DecodeLong(uint32_t bits)
{
    for (int L = DecodeBits + 1; L <= kHufMaxLen; L++) {
        const int c = static_cast<int>(bits >> (kHufMaxLen - L));
        if (c < FirstCode[L])
            continue;
        if (c - FirstCode[L] >= LenNb[L])
            InvalidCode(L);
        if (InStream.BitCount < L)
            UnexpectedEnd("GetBit()");
        SkipBits(L);
        return SymbolList[c + LenOffset[L]];
    }
    InvalidCode(kHufMaxLen);
}

}  // namespace

void AllocHufTable(HufTable* table, int symbolNb, int maxLen, int lenMethod)
{
    assert(symbolNb >= 2 && symbolNb <= kHufMaxSymbols && maxLen >= 1 && maxLen <= kHufMaxLen);
    table->SymbolNb = symbolNb;
    table->MaxLen = maxLen;
    table->LenMethod = lenMethod;
    table->Symbols = static_cast<HufSymbol*>(calloc(static_cast<size_t>(symbolNb), sizeof(HufSymbol)));
    if (table->Symbols == nullptr)
        FatalError("AllocHufTable(): Not enough memory");
}

void FreeHufTable(HufTable* table)
{
    table->SymbolNb = 0;
    if (table->Symbols != nullptr) {
        free(table->Symbols);
        table->Symbols = nullptr;
    }
}

void CompLens(HufTable* table, const int* counts)
{
    if (BuildTree(table, counts) <= table->MaxLen)
        return;
    // Only counts spread like a Fibonacci sequence over hundreds of
    // thousands of symbols get here. Halving the counts (a counted symbol
    // keeps at least 1) flattens the tree until it fits; Count keeps the
    // caller's values so that the cost stays what is really written.
    static int scaled[kHufMaxSymbols];
    memcpy(scaled, counts, sizeof(int) * static_cast<size_t>(table->SymbolNb));
    bool changed = true;
    while (changed && BuildTree(table, scaled) > table->MaxLen) {
        changed = false;  // all counts at 1: the flattest tree there is
        for (int i = 0; i < table->SymbolNb; i++) {
            const int half = scaled[i] == 0 ? 0 : (scaled[i] + 1) / 2;
            changed |= half != scaled[i];
            scaled[i] = half;
        }
    }
    for (int i = 0; i < table->SymbolNb; i++)
        table->Symbols[i].Count = counts[i];
}

void CompCodes(HufTable* table)
{
    const int maxLen = table->MaxLen;
    for (int L = 0; L <= kHufMaxLen; L++) {
        LenNb[L] = 0;
        FirstCode[L] = 0;
    }
    for (int i = 0; i < table->SymbolNb; i++) {
        HufSymbol& s = table->Symbols[i];
        if (s.Len < 0 || s.Len > maxLen) {
            Error("S->Len = %d in CompCodes()", s.Len);
            s.Len = 0;  // no code: it would fall outside the per-length table
        }
        if (s.Len != 0)
            LenNb[s.Len]++;
    }
    LenMin = 1;
    while (LenMin < maxLen && LenNb[LenMin] == 0)
        LenMin++;
    LenMax = maxLen;
    while (LenMax > 0 && LenNb[LenMax] == 0)
        LenMax--;

    int codeMin = 0;
    for (int L = LenMax; L >= 1; L--) {
        FirstCode[L] = codeMin;
        codeMin += LenNb[L];
        if (codeMin % 2 != 0)
            Error("CodeMin = %d (Len = %d) in CompCodes()", codeMin, L);
        codeMin /= 2;
    }
    if (codeMin != 1)
        Error("CodeMin (%d) != 1 in CompCodes()", codeMin);

    for (int i = 0; i < table->SymbolNb; i++) {
        HufSymbol& s = table->Symbols[i];
        s.Code = s.Len != 0 ? FirstCode[s.Len]++ : 0;
    }
    for (int L = LenMin; L <= LenMax; L++)
        FirstCode[L] -= LenNb[L];
}

void CompDecode(HufTable* table)
{
    int offset = 0;
    for (int L = LenMin; L <= LenMax; L++) {
        LenOffset[L] = offset;
        offset += LenNb[L];
    }
    for (int i = 0; i < table->SymbolNb; i++) {
        const int len = table->Symbols[i].Len;
        if (len != 0)
            SymbolList[LenOffset[len]++] = i;
    }
    for (int L = LenMin; L <= LenMax; L++)
        LenOffset[L] -= LenNb[L] + FirstCode[L];
    BuildLookup();
}

void PutHufSymbol(HufTable* table, int s)
{
    HufSymbol& symbol = table->Symbols[s];
    assert(symbol.Len >= 1 && symbol.Len <= kHufMaxLen);
    PutBits(symbol.Len, static_cast<uint32_t>(symbol.Code));
    symbol.Count--;
}

int GetHufSymbol()
{
    const uint32_t bits = PeekBits(kHufMaxLen);
    const uint32_t entry = Lookup[bits >> (kHufMaxLen - DecodeBits)];
    const int len = static_cast<int>(entry & 31);
    if (len == 0)
        return DecodeLong(bits);
    if (entry & kInvalidFlag)
        InvalidCode(len);
    if (InStream.BitCount < len)
        UnexpectedEnd("GetBit()");
    SkipBits(len);
    return static_cast<int>(entry >> kSymbolShift);
}

int Log2(int x)
{
    int r = -1;
    while (x > 0) {
        r++;
        x /= 2;
    }
    return r;
}
