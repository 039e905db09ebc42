// Arithmetic coder with 16-bit registers and deferred underflow bits.
//
// The coder owns no model: each event is an interval [low, high) of
// cumulative counts out of a total, which the caller computes identically on
// both sides. Bits go to OutStream and come from InStream, which stay in bit
// mode throughout. The state is one set of module globals, so exactly one
// coded run is encoded or decoded at a time.
//
// Encoding: AriStartEncode, one AriEncode per event, AriEndEncode.
// Decoding: AriStartDecode, then per event AriGetCount(total), the caller's
// search for the interval holding the count, AriDecode(low, high, total) with
// the same total; finally AriEndDecode. A coded run is self-delimiting: after
// AriEndDecode the input stands right behind the encoder's last bit.
//
// Callers pass 1 <= total <= 16383 and 0 <= low < high <= total.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>

#include "foundation/bitstream.h"

// Full interval [0, AriTop) and its quarter points.
constexpr int AriTop = 0x10000;
constexpr int AriHalf = 0x8000;
constexpr int AriFirstQuarter = 0x4000;
constexpr int AriThirdQuarter = 0xC000;
// Largest total an event may use: the interval is always wider than 16384.
constexpr int AriMaxTotal = 0x3FFF;

// Full interval, nothing pending; writes nothing.
void AriStartEncode();
// Narrows the interval to [low, high) of total and writes every bit that
// becomes settled.
inline void AriEncode(int low, int high, int total);
// Writes the flush bits that settle the final interval, then sixteen 0 bits.
void AriEndEncode();

// Full interval; reads the first 16 bits of the run ahead.
void AriStartDecode();
// Where the bits read ahead lie, scaled to total: 0..total-1 on a well-formed
// run. Damaged input may give any value in 0..total (never below 0, never
// above total); the caller's search must stay inside its tables for it.
inline int AriGetCount(int total);
// The narrowing of AriEncode for the event found; reads one bit per shift.
inline void AriDecode(int low, int high, int total);
// Reads the bits that AriEndEncode wrote beyond the 16 read ahead.
void AriEndDecode();

// ---- The per-event operations, inline: a coded byte makes one or two ----

// The coder's state, shared with the inline operations only.
struct AriState {
    int Low;
    int High;
    int PendingBits;     // encoder: underflow steps waiting for a settled bit
    uint32_t Value;      // decoder: unsigned, so damaged input cannot overflow it
    int UnderflowSteps;  // decoder: underflow steps since the last settled bit
};
extern AriState Ari;

// Writes bit b, then the pending bits, all of them the complement of b.
void AriOutputBit(int b);

// The number of leading bits that Low and High - 1 share: the shifts of the
// normalisation that settle a bit (High <= Half, or Low >= Half), done at once.
inline int AriSettledBits(int lo, int hi)
{
    return std::countl_zero(static_cast<uint16_t>(lo ^ (hi - 1)));
}

// Division by a total as a multiplication: for every total d, with L bits
// (2^(L-1) < d <= 2^L), AriReciprocal[d] = ceil(2^(30+L) / d) and
// AriShift[d] = 30 + L. For n < 2^30 the product's error stays below 1/d,
// which the fraction of n / d never reaches, so the quotient is exact.
extern uint32_t AriReciprocal[AriMaxTotal + 1];
extern uint8_t AriShift[AriMaxTotal + 1];

inline int AriDivide(int n, int total)
{
    return static_cast<int>((static_cast<uint64_t>(n) * AriReciprocal[total]) >> AriShift[total]);
}

// Both sides narrow with the same integer arithmetic: the products stay below
// 2^30 because the width is at most 65536 and the total below 16384.
inline void AriNarrow(int low, int high, int total)
{
    assert(0 <= low && low < high && high <= total && total <= AriMaxTotal);
    const int width = Ari.High - Ari.Low;
    // An interval that starts at 0 or ends at the total (every escape, and
    // the first entry of a list) leaves that end where it is: no division.
    if (high != total)
        Ari.High = Ari.Low + AriDivide(width * high, total);
    if (low != 0)
        Ari.Low = Ari.Low + AriDivide(width * low, total);
}

// Shifts out the settled leading bits of [lo, hi): zeros come into lo, ones
// into hi - 1.
inline void AriShiftOut(int settled, int& lo, int& hi)
{
    lo = (lo << settled) & 0xFFFF;
    hi = ((((hi - 1) << settled) & 0xFFFF) | ((1 << settled) - 1)) + 1;
}

// The number of underflow steps that follow: after the settled bits Low
// starts 01 and High - 1 starts 10; each step drops the bit after the first
// while Low has a 1 there and High - 1 a 0.
inline int AriUnderflowBits(int lo, int hi)
{
    return std::countl_one(static_cast<uint16_t>((lo & ~(hi - 1)) << 1));
}

inline void AriEncode(int low, int high, int total)
{
    AriNarrow(low, high, total);
    int lo = Ari.Low;
    int hi = Ari.High;
    // Every shift of the normalisation at once: the settled bits, written
    // with the pending bits that the first of them releases, then the
    // underflow steps, which leave bits pending.
    const int settled = AriSettledBits(lo, hi);
    const int pending = Ari.PendingBits;
    if (pending + settled > 25) {
        if (settled > 0) {
            AriOutputBit(lo >> 15);
            if (settled > 1)
                PutBits(settled - 1, static_cast<uint32_t>(lo >> (16 - settled)) & ((1u << (settled - 1)) - 1));
        }
    } else {
        // The first settled bit b, then the pending bits (1 - b), then the
        // other settled bits; nothing at all while no bit is settled.
        const uint32_t first = static_cast<uint32_t>(lo) >> 15;
        const uint32_t fill = (first ^ 1) * ((1u << pending) - 1);
        const int others = settled - (settled > 0);
        const uint32_t rest = (static_cast<uint32_t>(lo) >> (16 - settled)) & ((1u << others) - 1);
        const uint32_t value = (first << (pending + others)) | (fill << others) | rest;
        PutBits(settled > 0 ? pending + settled : 0, settled > 0 ? value : 0);
    }
    Ari.PendingBits = settled > 0 ? 0 : pending;
    AriShiftOut(settled, lo, hi);
    const int underflows = AriUnderflowBits(lo, hi);
    Ari.PendingBits += underflows;
    Ari.Low = (lo << underflows) & 0x7FFF;
    Ari.High = (0x8000 | (((hi - 1) << underflows) & 0x7FFF) | ((1 << underflows) - 1)) + 1;
}

inline int AriGetCount(int total)
{
    const uint32_t offset = Ari.Value - static_cast<uint32_t>(Ari.Low);
    const auto width = static_cast<uint32_t>(Ari.High - Ari.Low);
    if (offset >= width)
        return total;  // only damaged input leaves Value outside the interval
    return static_cast<int>(((offset + 1) * static_cast<uint32_t>(total) - 1) / width);
}

// The next n bits of the input, 0 <= n <= 16: the bit buffer is topped up
// only when it holds fewer than 16.
inline uint32_t AriReadBits(int n)
{
    Stream& s = InStream;
    if (s.BitCount < 16) {
        FillBitBuffer();
        if (s.BitCount < n)
            UnexpectedEnd("GetBits()");
    }
    // Shifting by 63 - n and then by 1 is defined for n = 0 as well.
    const auto bits = static_cast<uint32_t>((s.BitBuffer >> 1) >> (63 - n));
    s.BitBuffer <<= n;
    s.BitCount -= n;
    return bits;
}

inline void AriDecode(int low, int high, int total)
{
    AriNarrow(low, high, total);
    int lo = Ari.Low;
    int hi = Ari.High;
    uint32_t value = Ari.Value;
    // Every shift of the normalisation at once, with no branch on the bits:
    // the settled bits, then the underflow steps, reading one bit for each.
    const int settled = AriSettledBits(lo, hi);
    AriShiftOut(settled, lo, hi);
    const int underflows = AriUnderflowBits(lo, hi);
    const uint32_t bits = AriReadBits(settled + underflows);
    value = ((value << settled) & 0xFFFF) | (bits >> underflows);
    lo = (lo << underflows) & 0x7FFF;
    hi = (0x8000 | (((hi - 1) << underflows) & 0x7FFF) | ((1 << underflows) - 1)) + 1;
    value = (value & 0x8000) | ((value << underflows) & 0x7FFF) | (bits & ((1u << underflows) - 1));
    Ari.Low = lo;
    Ari.High = hi;
    Ari.Value = value;
    Ari.UnderflowSteps = (settled > 0 ? 0 : Ari.UnderflowSteps) + underflows;
}
