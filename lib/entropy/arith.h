// SPDX-License-Identifier: MIT
// Arithmetic coder with 16-bit registers and deferred underflow bits.
//
// The coder owns no model: each event is an interval [low, high) of
// cumulative counts out of a total, which the caller computes identically on
// both sides. An AriEncoder writes to a BitWriter, an AriDecoder reads from a
// BitReader, each bound to it by its start call; each holds the state of one
// coded run, so runs on different coders (and threads) are independent.
//
// Encoding: Start, one Encode per event, Finish.
// Decoding: Start, then per event GetCount(total), the caller's
// search for the interval holding the count, Decode(low, high, total) with
// the same total; finally Finish. A coded run is self-delimiting: after
// Finish the input stands right behind the encoder's last bit.
//
// Callers pass 1 <= total <= 16383 and 0 <= low < high <= total.
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>

#include "foundation/bit_reader.h"
#include "foundation/bit_writer.h"

// Full interval [0, AriTop) and its quarter points.
constexpr int AriTop = 0x10000;
constexpr int AriHalf = 0x8000;
constexpr int AriFirstQuarter = 0x4000;
constexpr int AriThirdQuarter = 0xC000;
// Largest total an event may use: the interval is always wider than 16384.
constexpr int AriMaxTotal = 0x3FFF;

// Division by a total as a multiplication: for every total d, with L bits
// (2^(L-1) < d <= 2^L), Reciprocal = ceil(2^(30+L) / d) and Shift = 30 + L.
// For n < 2^30 the product's error stays below 1/d, which the fraction of
// n / d never reaches, so the quotient is exact.
struct AriDivisor {
    uint32_t Reciprocal;
    uint32_t Shift;
};

constexpr std::array<AriDivisor, AriMaxTotal + 1> kAriDivisors = [] {
    std::array<AriDivisor, AriMaxTotal + 1> table{};
    for (uint64_t d = 1; d <= AriMaxTotal; d++) {
        const int bits = static_cast<int>(std::bit_width(d - 1));  // 2^(bits-1) < d <= 2^bits
        const int shift = 30 + bits;
        table[d] = AriDivisor{static_cast<uint32_t>(((uint64_t{1} << shift) + d - 1) / d), static_cast<uint32_t>(shift)};
    }
    return table;
}();

inline int AriDivide(int n, int total)
{
    const AriDivisor d = kAriDivisors[static_cast<size_t>(total)];
    return static_cast<int>((static_cast<uint64_t>(n) * d.Reciprocal) >> d.Shift);
}

// The number of leading bits that Low and High - 1 share: the shifts of the
// normalisation that settle a bit (High <= Half, or Low >= Half), done at once.
inline int AriSettledBits(int lo, int hi)
{
    return std::countl_zero(static_cast<uint16_t>(lo ^ (hi - 1)));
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

// Both sides narrow with the same integer arithmetic: the products stay below
// 2^30 because the width is at most 65536 and the total below 16384.
inline void AriNarrow(int& lowEnd, int& highEnd, int low, int high, int total)
{
    assert(0 <= low && low < high && high <= total && total <= AriMaxTotal);
    const int width = highEnd - lowEnd;
    // An interval that starts at 0 or ends at the total (every escape, and
    // the first entry of a list) leaves that end where it is: no division.
    if (high != total)
        highEnd = lowEnd + AriDivide(width * high, total);
    if (low != 0)
        lowEnd = lowEnd + AriDivide(width * low, total);
}

class AriEncoder {
public:
    // Full interval, nothing pending; writes nothing. The run goes to `out`.
    void Start(BitWriter& out);
    // Narrows the interval to [low, high) of total and writes every bit that
    // becomes settled.
    inline void Encode(int low, int high, int total);
    // Writes the flush bits that settle the final interval, then sixteen 0 bits.
    void Finish();

    int Low() const { return low_; }
    int High() const { return high_; }
    int PendingBits() const { return pending_; }

private:
    // Writes bit b, then the pending bits, all of them the complement of b.
    void OutputBit(int b);

    BitWriter* out_ = nullptr;
    int low_ = 0;
    int high_ = AriTop;
    int pending_ = 0;  // underflow steps waiting for a settled bit
};

class AriDecoder {
public:
    // Full interval; reads the first 16 bits of the run ahead from `in`,
    // where the rest of the run comes from.
    void Start(BitReader& in);
    // Where the bits read ahead lie, scaled to total: 0..total-1 on a
    // well-formed run. Damaged input may give any value in 0..total (never
    // below 0, never above total); the caller's search must stay inside its
    // tables for it.
    inline int GetCount(int total) const;
    // GetCount without its division, for a caller that only compares
    // cumulative counts with the count: Exceeds(cum) is cum > GetCount(total)
    // for every 0 <= cum <= total.
    struct CountProbe {
        uint32_t Scaled;  // (Value - Low + 1) * total, or above every cum * Width
        uint32_t Width;
        bool Exceeds(int cum) const { return static_cast<uint32_t>(cum) * Width >= Scaled; }
    };
    inline CountProbe ProbeCount(int total) const;
    // The narrowing of Encode for the event found; reads one bit per shift.
    inline void Decode(int low, int high, int total);
    // Reads the bits that Finish wrote beyond the 16 read ahead.
    void Finish();

private:
    BitReader* in_ = nullptr;
    int low_ = 0;
    int high_ = AriTop;
    uint32_t value_ = 0;      // unsigned, so damaged input cannot overflow it
    int underflowSteps_ = 0;  // since the last settled bit
};

inline void AriEncoder::Encode(int low, int high, int total)
{
    int lo = low_;
    int hi = high_;
    AriNarrow(lo, hi, low, high, total);
    // Every shift of the normalisation at once: the settled bits, written
    // with the pending bits that the first of them releases, then the
    // underflow steps, which leave bits pending.
    const int settled = AriSettledBits(lo, hi);
    const int pending = pending_;
    if (pending + settled > 25) {
        if (settled > 0) {
            OutputBit(lo >> 15);
            if (settled > 1)
                out_->PutBits(settled - 1, static_cast<uint32_t>(lo >> (16 - settled)) & ((1u << (settled - 1)) - 1));
        }
    } else {
        // The first settled bit b, then the pending bits (1 - b), then the
        // other settled bits; nothing at all while no bit is settled.
        const uint32_t first = static_cast<uint32_t>(lo) >> 15;
        const uint32_t fill = (first ^ 1) * ((1u << pending) - 1);
        const int others = settled - (settled > 0);
        const uint32_t rest = (static_cast<uint32_t>(lo) >> (16 - settled)) & ((1u << others) - 1);
        const uint32_t value = (first << (pending + others)) | (fill << others) | rest;
        out_->PutBits(settled > 0 ? pending + settled : 0, settled > 0 ? value : 0);
    }
    pending_ = settled > 0 ? 0 : pending;
    AriShiftOut(settled, lo, hi);
    const int underflows = AriUnderflowBits(lo, hi);
    pending_ += underflows;
    low_ = (lo << underflows) & 0x7FFF;
    high_ = (0x8000 | (((hi - 1) << underflows) & 0x7FFF) | ((1 << underflows) - 1)) + 1;
}

inline int AriDecoder::GetCount(int total) const
{
    const uint32_t offset = value_ - static_cast<uint32_t>(low_);
    const auto width = static_cast<uint32_t>(high_ - low_);
    if (offset >= width)
        return total;  // only damaged input leaves Value outside the interval
    return static_cast<int>(((offset + 1) * static_cast<uint32_t>(total) - 1) / width);
}

// The count v = floor(((offset + 1) * total - 1) / width) is the largest v
// with v * width < (offset + 1) * total, so cum > v exactly when
// cum * width >= (offset + 1) * total; the products stay below 2^31.
inline AriDecoder::CountProbe AriDecoder::ProbeCount(int total) const
{
    const uint32_t offset = value_ - static_cast<uint32_t>(low_);
    const auto width = static_cast<uint32_t>(high_ - low_);
    if (offset >= width)
        return CountProbe{UINT32_MAX, width};  // GetCount's total: no cum exceeds it
    return CountProbe{(offset + 1) * static_cast<uint32_t>(total), width};
}

inline void AriDecoder::Decode(int low, int high, int total)
{
    int lo = low_;
    int hi = high_;
    AriNarrow(lo, hi, low, high, total);
    uint32_t value = value_;
    // Every shift of the normalisation at once, with no branch on the bits:
    // the settled bits, then the underflow steps, reading one bit for each.
    const int settled = AriSettledBits(lo, hi);
    AriShiftOut(settled, lo, hi);
    const int underflows = AriUnderflowBits(lo, hi);
    const uint32_t bits = in_->GetBitRun(settled + underflows, "GetBit()");
    value = ((value << settled) & 0xFFFF) | (bits >> underflows);
    lo = (lo << underflows) & 0x7FFF;
    hi = (0x8000 | (((hi - 1) << underflows) & 0x7FFF) | ((1 << underflows) - 1)) + 1;
    value = (value & 0x8000) | ((value << underflows) & 0x7FFF) | (bits & ((1u << underflows) - 1));
    low_ = lo;
    high_ = hi;
    value_ = value;
    underflowSteps_ = (settled > 0 ? 0 : underflowSteps_) + underflows;
}
