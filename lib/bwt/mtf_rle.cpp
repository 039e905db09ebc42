// SPDX-License-Identifier: MIT
// Move-to-front and zero-run coding of the last column.
//
// Algorithm
//   Move-to-front keeps a 256-byte recency list, identity at the start of
//   every call, and codes each byte by its index before moving it to the
//   front; the runs of equal bytes that block sorting makes become runs of
//   zeros. A run of r zeros is written as r in bijective base 2 (digits 1
//   and 2 as symbols 0 and 1, least significant first, floor(log2(r + 1))
//   symbols); every other index v becomes the symbol v + 1.
//
// Optimizations
//   - Near the front, the list search and the shift are one loop: each entry
//     passed is moved up by one on the way to the byte. Further back, a
//     block search and a block move take over.
//   - The decoder undoes move-to-front as it expands the runs, and counts
//     the bytes for the inverse transform on the way: a run of zeros is the
//     front byte repeated, written in one go.
//   - The decoder's pending run is checked against the room left in Last
//     before anything is written, so damaged symbols stop the run early.

#include "bwt/mtf_rle.h"

#include <climits>
#include <cstring>

namespace {

// Most indices after block sorting are small: the first entries of the list
// are searched and shifted one by one, the rest with the library's block
// search and move.
constexpr int kNearEntries = 16;

void ResetMTFTable(uint8_t* table)
{
    for (int i = 0; i < 256; i++)
        table[i] = static_cast<uint8_t>(i);
}

// The byte at index j of the recency list, moved to the front.
inline uint8_t TakeFromList(uint8_t* table, int j)
{
    const uint8_t c = table[j];
    if (j < kNearEntries) {
        for (int k = j; k > 0; k--)
            table[k] = table[k - 1];
    } else {
        memmove(table + 1, table, static_cast<size_t>(j));
    }
    table[0] = c;
    return c;
}

bool FailBlockPos(Report& report, int64_t blockPos, int n)
{
    return report.Fail(Status::kDamaged, "BlockPos (%d) != N (%d) in DecodeRLE()",
                       static_cast<int>(blockPos < INT_MAX ? blockPos : INT_MAX), n);
}

}  // namespace

void MoveToFront(uint8_t* buffer, int length)
{
    uint8_t table[256];
    ResetMTFTable(table);
    for (int i = 0; i < length; i++) {
        const uint8_t c = buffer[i];
        uint8_t passed = table[0];
        if (passed == c) {
            buffer[i] = 0;
            continue;
        }
        table[0] = c;
        int j = 1;
        for (; j < kNearEntries; j++) {
            const uint8_t here = table[j];
            table[j] = passed;
            if (here == c)
                break;
            passed = here;
        }
        if (j == kNearEntries) {
            const auto* const at = static_cast<const uint8_t*>(memchr(table + j, c, 256 - kNearEntries));
            j = static_cast<int>(at - table);
            memmove(table + kNearEntries + 1, table + kNearEntries, static_cast<size_t>(j - kNearEntries));
            table[kNearEntries] = passed;
        }
        buffer[i] = static_cast<uint8_t>(j);
    }
}

void UndoMoveToFront(uint8_t* buffer, int length)
{
    uint8_t table[256];
    ResetMTFTable(table);
    for (int i = 0; i < length; i++)
        buffer[i] = TakeFromList(table, buffer[i]);
}

int CodeRLE(const uint8_t* last, int n, uint16_t* symbols)
{
    uint16_t* const out = symbols;
    int size = 0;
    int pos = 0;
    while (pos < n) {
        if (last[pos] != 0) {
            out[size++] = static_cast<uint16_t>(last[pos] + 1);
            pos++;
            continue;
        }
        int run = 0;
        while (pos < n && last[pos] == 0) {
            run++;
            pos++;
        }
        for (int m = run - 1;; m = (m - 2) / 2) {
            out[size++] = static_cast<uint16_t>(m & 1);
            if (m < 2)
                break;
        }
    }
    return size;
}

bool DecodeRLE(Report& report, const uint16_t* symbols, int count, uint8_t* last, int n, uint32_t* counts)
{
    const uint16_t* const in = symbols;
    uint8_t* const out = last;
    uint8_t table[256];
    ResetMTFTable(table);
    uint32_t tally[256] = {};
    int64_t pending = 0;
    int64_t weight = 1;
    int64_t pos = 0;
    for (int i = 0; i < count; i++) {
        const int s = in[i];
        if (s < 2) {
            // pending >= weight - 1, so neither grows past 2 (n + 1).
            pending += weight << s;
            weight <<= 1;
            if (pending > n - pos)
                return FailBlockPos(report, pos + pending, n);
            continue;
        }
        if (pending + 1 > n - pos)
            return FailBlockPos(report, pos + pending + 1, n);
        // A run of index 0 repeats the byte at the front of the list.
        memset(out + pos, table[0], static_cast<size_t>(pending));
        tally[table[0]] += static_cast<uint32_t>(pending);
        pos += pending;
        const uint8_t c = TakeFromList(table, static_cast<uint8_t>(s - 1));
        tally[c]++;
        out[pos++] = c;
        pending = 0;
        weight = 1;
    }
    memset(out + pos, table[0], static_cast<size_t>(pending));
    tally[table[0]] += static_cast<uint32_t>(pending);
    pos += pending;
    if (pos != n)
        return FailBlockPos(report, pos, n);
    memcpy(counts, tally, sizeof tally);
    return true;
}
