// SPDX-License-Identifier: MIT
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

namespace {

// True when a is smaller than b in the heap order.
bool Smaller(const HufSymbol* a, const HufSymbol* b)
{
    return a->Count < b->Count || (a->Count == b->Count && a->Len < b->Len);
}

}  // namespace

void HufContext::UpdateHeap(int k)
{
    if (heapSize_ < 2)
        report_.Notice("HeapSize = %d in UpdateHeap()", heapSize_);
    HufSymbol* const v = heap_[k];
    for (;;) {
        int j = 2 * k;
        if (j > heapSize_)
            break;
        if (j < heapSize_ && Smaller(heap_[j + 1], heap_[j]))
            j++;
        if (!Smaller(heap_[j], v))
            break;
        heap_[k] = heap_[j];
        k = j;
    }
    heap_[k] = v;
}

// Builds the tree over the given counts and leaves the code lengths in Len;
// Count is set from `counts`. Returns the longest length.
int HufContext::BuildTree(HufTable* table, const int* counts)
{
    HufSymbol* const symbols = table->Symbols;
    heapSize_ = 0;
    for (int i = 0; i < table->SymbolNb; i++) {
        symbols[i] = HufSymbol{counts[i], 0, 0, nullptr};
        if (counts[i] != 0)
            heap_[++heapSize_] = &symbols[i];
    }
    if (heapSize_ < 2) {
        report_.Notice("HeapSize (%d) < 2 in CompLens()", heapSize_);
        heapSize_++;
        heap_[heapSize_] = symbols[0].Count != 0 ? &symbols[1] : &symbols[0];
    }
    for (int k = heapSize_ / 2; k >= 1; k--)
        UpdateHeap(k);

    int nodesUsed = 0;
    while (heapSize_ > 1) {
        HufSymbol* const x = heap_[1];
        heap_[1] = heap_[heapSize_--];
        if (heapSize_ > 1)
            UpdateHeap(1);
        HufSymbol* const y = heap_[1];
        HufSymbol* const z = &nodes_[nodesUsed++];
        *z = HufSymbol{x->Count + y->Count, (x->Len > y->Len ? x->Len : y->Len) + 1, 0, nullptr};
        x->Parent = z;
        y->Parent = z;
        heap_[1] = z;
        if (heapSize_ > 1)
            UpdateHeap(1);
    }

    // Depths from the root down: a parent always lies later in the pool.
    if (nodesUsed > 0)
        nodes_[nodesUsed - 1].Len = 0;
    for (int i = nodesUsed - 2; i >= 0; i--)
        nodes_[i].Len = nodes_[i].Parent->Len + 1;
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

// Fills the fast table for the codes of at most decodeBits_ bits. Entries
// whose canonical walk stops at length L form one contiguous range: those
// below the bound left by the shorter lengths and at or above FirstCode[L]
// shifted to the table width.
void HufContext::BuildLookup()
{
    decodeBits_ = lenMax_ < 1 ? 1 : (lenMax_ > kLookupMaxBits ? kLookupMaxBits : lenMax_);
    const int size = 1 << decodeBits_;
    int bound = size;
    for (int L = 1; L <= decodeBits_ && bound > 0; L++) {
        const int shift = decodeBits_ - L;
        const long first = static_cast<long>(firstCode_[L]) << shift;
        if (first >= bound)
            continue;
        const int from = first < 0 ? 0 : static_cast<int>(first);
        for (int x = from; x < bound; x++) {
            const int index = (x >> shift) - firstCode_[L];
            if (index < lenNb_[L])
                lookup_[x] = static_cast<uint32_t>(symbolList_[index + firstCode_[L] + lenOffset_[L]]) << kSymbolShift |
                             static_cast<uint32_t>(L);
            else
                lookup_[x] = kInvalidFlag | static_cast<uint32_t>(L);
        }
        bound = from;
    }
    for (int x = 0; x < bound; x++)
        lookup_[x] = 0;
}

// A bit pattern that is no code: the end of the input inside it is the
// better description when the pattern runs into it.
int HufContext::InvalidCode(BitReader& in, int len)
{
    if (in.BitsAvailable() < len)
        in.Overrun("GetBit()");
    else
        report_.Fail(Status::kDamaged, "GetHufSymbol(): invalid code");
    return 0;
}

// The canonical walk for codes longer than decodeBits_; `bits` holds the
// next kHufMaxLen bits of the input.
int HufContext::DecodeLong(BitReader& in, uint32_t bits)
{
    for (int L = decodeBits_ + 1; L <= kHufMaxLen; L++) {
        const int c = static_cast<int>(bits >> (kHufMaxLen - L));
        if (c < firstCode_[L])
            continue;
        if (c - firstCode_[L] >= lenNb_[L])
            return InvalidCode(in, L);
        in.SkipBits(L, "GetBit()");
        return symbolList_[c + lenOffset_[L]];
    }
    return InvalidCode(in, kHufMaxLen);
}

bool AllocHufTable(Report& report, HufTable* table, int symbolNb, int maxLen, int lenMethod)
{
    assert(symbolNb >= 2 && symbolNb <= kHufMaxSymbols && maxLen >= 1 && maxLen <= kHufMaxLen);
    table->SymbolNb = symbolNb;
    table->MaxLen = maxLen;
    table->LenMethod = lenMethod;
    table->Symbols = static_cast<HufSymbol*>(calloc(static_cast<size_t>(symbolNb), sizeof(HufSymbol)));
    if (table->Symbols == nullptr) {
        table->SymbolNb = 0;
        return report.Fail(Status::kNoMemory, "AllocHufTable(): Not enough memory");
    }
    return true;
}

void FreeHufTable(HufTable* table)
{
    table->SymbolNb = 0;
    if (table->Symbols != nullptr) {
        free(table->Symbols);
        table->Symbols = nullptr;
    }
}

void HufContext::CompLens(HufTable* table, const int* counts)
{
    if (BuildTree(table, counts) <= table->MaxLen)
        return;
    // Only counts spread like a Fibonacci sequence over hundreds of
    // thousands of symbols get here. Halving the counts (a counted symbol
    // keeps at least 1) flattens the tree until it fits; Count keeps the
    // caller's values so that the cost stays what is really written.
    memcpy(scaled_, counts, sizeof(int) * static_cast<size_t>(table->SymbolNb));
    bool changed = true;
    while (changed && BuildTree(table, scaled_) > table->MaxLen) {
        changed = false;  // all counts at 1: the flattest tree there is
        for (int i = 0; i < table->SymbolNb; i++) {
            const int half = scaled_[i] == 0 ? 0 : (scaled_[i] + 1) / 2;
            changed |= half != scaled_[i];
            scaled_[i] = half;
        }
    }
    for (int i = 0; i < table->SymbolNb; i++)
        table->Symbols[i].Count = counts[i];
}

void HufContext::CompCodes(HufTable* table)
{
    const int maxLen = table->MaxLen;
    for (int L = 0; L <= kHufMaxLen; L++) {
        lenNb_[L] = 0;
        firstCode_[L] = 0;
    }
    for (int i = 0; i < table->SymbolNb; i++) {
        HufSymbol& s = table->Symbols[i];
        if (s.Len < 0 || s.Len > maxLen) {
            report_.Error("S->Len = %d in CompCodes()", s.Len);
            s.Len = 0;  // no code: it would fall outside the per-length table
        }
        if (s.Len != 0)
            lenNb_[s.Len]++;
    }
    lenMin_ = 1;
    while (lenMin_ < maxLen && lenNb_[lenMin_] == 0)
        lenMin_++;
    lenMax_ = maxLen;
    while (lenMax_ > 0 && lenNb_[lenMax_] == 0)
        lenMax_--;

    int codeMin = 0;
    for (int L = lenMax_; L >= 1; L--) {
        firstCode_[L] = codeMin;
        codeMin += lenNb_[L];
        if (codeMin % 2 != 0)
            report_.Error("CodeMin = %d (Len = %d) in CompCodes()", codeMin, L);
        codeMin /= 2;
    }
    if (codeMin != 1)
        report_.Error("CodeMin (%d) != 1 in CompCodes()", codeMin);

    for (int i = 0; i < table->SymbolNb; i++) {
        HufSymbol& s = table->Symbols[i];
        s.Code = s.Len != 0 ? firstCode_[s.Len]++ : 0;
    }
    for (int L = lenMin_; L <= lenMax_; L++)
        firstCode_[L] -= lenNb_[L];
}

void HufContext::CompDecode(HufTable* table)
{
    int offset = 0;
    for (int L = lenMin_; L <= lenMax_; L++) {
        lenOffset_[L] = offset;
        offset += lenNb_[L];
    }
    for (int i = 0; i < table->SymbolNb; i++) {
        const int len = table->Symbols[i].Len;
        if (len != 0)
            symbolList_[lenOffset_[len]++] = i;
    }
    for (int L = lenMin_; L <= lenMax_; L++)
        lenOffset_[L] -= lenNb_[L] + firstCode_[L];
    BuildLookup();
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
