// SPDX-License-Identifier: MIT
// The slot table of the LZH method: lengths (minus 3) and distances are
// both coded as one of 32 slots plus raw extra bits. Shared by the encoder,
// the decoder and their tests.
#pragma once

#include <array>
#include <cstdint>

// Slots 0-3 have base s and no extra bits; slot s >= 4 has s/2 - 1 extra bits
// and base (2 + s % 2) << (s/2 - 1). Together they cover 0..65535.
struct SlotRow {
    int Base;
    int Bits;
};

constexpr int kSlotNb = 32;

// The rows as constant data, for the decoder's inner loop.
constexpr std::array<SlotRow, kSlotNb> kSlotTable = [] {
    std::array<SlotRow, kSlotNb> rows{};
    for (int s = 0; s < kSlotNb; s++)
        rows[static_cast<size_t>(s)] = s < 4 ? SlotRow{s, 0} : SlotRow{(2 + s % 2) << (s / 2 - 1), s / 2 - 1};
    return rows;
}();

constexpr SlotRow SlotOf(int s)
{
    return kSlotTable[static_cast<size_t>(s)];
}

constexpr int kLiteralNb = 256;
// 256 literals, then 256 + 32 * length slot (0..16) + distance slot (0..31).
constexpr int kLzhSymbolNb = 800;
// Length 259 is the only length of slot 16 and has no extra bits.
constexpr int kMaxLengthSlot = 16;

// The largest slot whose base is not above v, for 0 <= v <= 65535.
inline int GetSlot(int v)
{
    if (v < 4)
        return v;
    const int top = 31 - __builtin_clz(static_cast<unsigned>(v));  // floor(log2 v) >= 2
    return 2 * top + ((v >> (top - 1)) & 1);
}
