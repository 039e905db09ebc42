// The LZH method: a greedy LZ77 parse coded with Huffman tables in blocks.
//
// Algorithm
//   Every code of the parse becomes one symbol of an 800-symbol alphabet
//   (a literal byte, or 256 + 32 * length slot + distance slot) followed by
//   the raw extra bits of its slots. A distance equal to the previous
//   string's is coded as the value 0; the previous distance starts at 1 in
//   every block. The codes are cut into Huffman blocks of 1024 codes, which
//   with -g are merged while that saves bits; each block carries its table.
//
//   Huffman block:  1 | count - 1 (16 bits) | table | codes ...   end: 0
//
// Optimizations
//   The decoder copies strings eight bytes at a time when the distance
//   allows it; the Huffman decoding itself is table-driven.
#include "lzh/lzh.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "entropy/huffman.h"
#include "entropy/huffman_blocks.h"
#include "foundation/bitstream.h"
#include "foundation/messages.h"
#include "lzh/lz77_parse.h"
#include "lzh/lzh_slots.h"

namespace {

constexpr int kFirstCut = 1024;  // codes per Huffman block before merging

uint16_t* LenArray = nullptr;   // per code: 1 for a literal, else the length
uint16_t* DistArray = nullptr;  // per code: the byte, else the distance
int CodeNb = 0;
HufTable Table{};

void PrintStatistics()
{
    int literals = 0;
    int strings = 0;
    double lenSum = 0;
    double distSum = 0;
    for (int i = 0; i < CodeNb; i++) {
        if (LenArray[i] == 1) {
            literals++;
        } else {
            strings++;
            lenSum += LenArray[i];
            distSum += DistArray[i];
        }
    }
    const int codes = literals + strings;
    // With no codes or no strings the quotients are not finite; they are
    // printed as they come.
    fprintf(stderr, "%d codes, %d literals (%.2f%%) and %d strings (%.2f%%), len %.2f, dist %.2f\n", codes, literals,
            100.0 * literals / codes, strings, 100.0 * strings / codes, lenSum / strings, distSum / strings);
}

int StringSymbol(int len, int codedDist)
{
    return kLiteralNb + kSlotNb * GetSlot(len - MinMatch) + GetSlot(codedDist);
}

// Applies the repeat rule to every string, in code order: DistArray then
// holds the coded distance (0 = same as the previous string).
void CodeDistances()
{
    int lastDist = 1;
    for (int i = 0; i < CodeNb; i++) {
        if (LenArray[i] == 1)
            continue;
        const int dist = DistArray[i];
        if (dist == lastDist)
            DistArray[i] = 0;
        else
            lastDist = dist;
    }
}

void CutIntoBlocks()
{
    StartHufBlocks(&Table, "LZ77 block node");
    for (int start = 0; start < CodeNb; start += kFirstCut) {
        const int end = start + kFirstCut < CodeNb ? start + kFirstCut : CodeNb;
        HufBlockNode* const node = AppendHufBlock(start, end);
        for (int i = start; i < end; i++) {
            const int s = LenArray[i] == 1 ? DistArray[i] : StringSymbol(LenArray[i], DistArray[i]);
            node->Counts[s]++;
        }
    }
    PriceHufBlocks();
}

void PutCode(int i)
{
    const int len = LenArray[i];
    if (len == 1) {
        PutHufSymbol(&Table, DistArray[i]);
        return;
    }
    const int v = len - MinMatch;
    const int lenSlot = GetSlot(v);
    const int dist = DistArray[i];
    const int distSlot = GetSlot(dist);
    PutHufSymbol(&Table, kLiteralNb + kSlotNb * lenSlot + distSlot);
    const SlotRow lenRow = SlotOf(lenSlot);
    if (lenSlot < kMaxLengthSlot && lenRow.Bits > 0)
        PutBits(lenRow.Bits, static_cast<uint32_t>(v - lenRow.Base));
    const SlotRow distRow = SlotOf(distSlot);
    if (distRow.Bits > 0)
        PutBits(distRow.Bits, static_cast<uint32_t>(dist - distRow.Base));
}

void WriteBlocks()
{
    for (HufBlockNode* node = FirstHufBlock(); node != nullptr; node = node->Next) {
        PutHufBlockHeader(&Table, node);
        for (int i = node->Start; i < node->End; i++)
            PutCode(i);
    }
    PutBit(0);
}

// ---- Decoding ----

// Reads the extra bits of a slot and returns the value it codes.
int GetSlotValue(int slot)
{
    const SlotRow row = SlotOf(slot);
    return row.Bits > 0 ? row.Base + static_cast<int>(GetBits(row.Bits)) : row.Base;
}

// Copies a string of `len` bytes from `dist` back to Block[pos..]. Damaged
// data may reach before the block (those bytes read as 0) or past its end
// (those bytes are dropped): the block then fails its checksum.
void CopyString(int pos, int dist, int len)
{
    uint8_t* const block = Block;
    const int n = N;
    if (dist <= pos && pos + len <= n) {
        uint8_t* op = block + pos;
        const uint8_t* ip = op - dist;
        if (dist >= 8) {
            // At a distance of 8 or more, eight bytes at a time read only
            // bytes already written.
            uint8_t* const end = op + len;
            while (op + 8 <= end) {
                memcpy(op, ip, 8);
                op += 8;
                ip += 8;
            }
            while (op < end)
                *op++ = *ip++;
        } else {
            for (int k = 0; k < len; k++)
                op[k] = ip[k];
        }
        return;
    }
    for (int k = 0; k < len && pos + k < n; k++)
        block[pos + k] = pos + k >= dist ? block[pos + k - dist] : 0;
}

}  // namespace

void LZHEncode()
{
    // The code arrays take 2 * N bytes each, a size Malloc takes as an int.
    if (N > INT_MAX / 2)
        FatalError("LZHEncode(): block of %d bytes too large", N);
    LenArray = static_cast<uint16_t*>(Malloc(2 * N, "LZ77 length array"));
    DistArray = static_cast<uint16_t*>(Malloc(2 * N, "LZ77 distance array"));
    CodeNb = CollectStrings(LenArray, DistArray);
    if (Verbose >= 2)
        PrintStatistics();

    AllocHufTable(&Table, kLzhSymbolNb, kHufMaxLen, 2);
    CodeDistances();
    CutIntoBlocks();
    if (Verbose >= 2)
        PrintHufBlocks(CodeNb);
    if (MergeBlocks) {
        MergeHufBlocks(CodeNb);
        if (Verbose >= 2)
            PrintHufBlocks(CodeNb);
    }
    WriteBlocks();

    FreeHufTable(&Table);
    FreeHufBlocks();
    Free(LenArray);
    LenArray = nullptr;
    Free(DistArray);
    DistArray = nullptr;
}

void LZHDecode()
{
    AllocHufTable(&Table, kLzhSymbolNb, kHufMaxLen, 2);
    const int n = N;
    int pos = 0;  // never above n: bytes past the block are dropped
    int lastDist = 1;
    for (int count; (count = GetHufBlockHeader(&Table)) != 0;) {
        for (int k = 0; k < count; k++) {
            const int s = GetHufSymbol();
            if (s < kLiteralNb) {
                if (pos < n)
                    Block[pos++] = static_cast<uint8_t>(s);
                continue;
            }
            const int lenSlot = (s - kLiteralNb) / kSlotNb;
            const int len = lenSlot >= kMaxLengthSlot ? MaxMatch : MinMatch + GetSlotValue(lenSlot);
            const int coded = GetSlotValue((s - kLiteralNb) % kSlotNb);
            if (coded != 0)
                lastDist = coded;
            CopyString(pos, lastDist, len);
            pos = n - pos < len ? n : pos + len;
        }
    }
    FreeHufTable(&Table);
    // Bytes the data did not reach must not show what the heap held.
    memset(Block + pos, 0, static_cast<size_t>(n - pos));
}
