// Algorithm
//   The current interval [Low, High) of 16-bit codes starts as [0, 65536).
//   Each event narrows it to its share, High first, then Low, both from the
//   width taken before either end moves. Whenever the interval lies in one
//   half its leading bit is settled and shifted out; when it straddles the
//   middle but lies within the two middle quarters, the bit is not known yet
//   and an underflow step widens it, leaving one pending bit that will be the
//   complement of the next settled bit. The decoder repeats the same steps on
//   the same numbers, with Value holding the 16 input bits aligned with Low.
//
// End of a run
//   The flush writes 0, 1 or 2 bits that settle a code inside the final
//   interval, then 16 zero bits, so that the decoder's 16 bits of look-ahead
//   end exactly at the last bit written. One end state needs care: a run
//   that ends on the full interval with underflow steps pending (the last
//   event narrowed to exactly the two middle quarters) flushes a 0 and the
//   pending 1s. Only the 0 is a bit beyond what the decoder has read, and the
//   decoder can only tell this state from the plain full interval by
//   counting the underflow steps since the last settled bit, so it keeps that
//   count for AriEndDecode.
//
// Optimizations
//   The normalisation copies the globals into locals for its loop. All the
//   shifts that settle a bit in a row are done at once: they are the leading
//   bits that Low and High - 1 share, written or read with one PutBits or
//   GetBits. A run of pending bits is written with one PutBits per 25 bits.

#include "entropy/arith.h"

#include <bit>
#include <cassert>
#include <cstdint>

#include "foundation/bitstream.h"

namespace {

int Low = 0;
int High = AriTop;
int PendingBits = 0;     // encoder: underflow steps waiting for a settled bit
uint32_t Value = 0;      // decoder: unsigned, so damaged input cannot overflow it
int UnderflowSteps = 0;  // decoder: underflow steps since the last settled bit

// Bit b, then the pending bits, all of them the complement of b.
void AriOutputBit(int b)
{
    PutBit(b);
    const uint32_t fill = b ? 0 : 0x1FFFFFF;
    while (PendingBits > 0) {
        const int n = PendingBits < 25 ? PendingBits : 25;
        PutBits(n, fill >> (25 - n));
        PendingBits -= n;
    }
}

// The number of leading bits that Low and High - 1 share: the shifts of the
// normalisation that settle a bit (High <= Half, or Low >= Half), done at once.
inline int SettledBits(int lo, int hi)
{
    return std::countl_zero(static_cast<uint16_t>(lo ^ (hi - 1)));
}

// Both sides narrow with the same integer arithmetic: the products stay below
// 2^31 because the width is at most 65536 and the total below 16384.
inline void Narrow(int low, int high, int total)
{
    assert(0 <= low && low < high && high <= total && total <= AriMaxTotal);
    const int width = High - Low;
    // An interval that starts at 0 or ends at the total (every escape, and
    // the first entry of a list) leaves that end where it is: no division.
    if (high != total)
        High = Low + width * high / total;
    if (low != 0)
        Low = Low + width * low / total;
}

}  // namespace

void AriStartEncode()
{
    Low = 0;
    High = AriTop;
    PendingBits = 0;
}

void AriEncode(int low, int high, int total)
{
    Narrow(low, high, total);
    int lo = Low;
    int hi = High;
    for (;;) {
        const int settled = SettledBits(lo, hi);
        if (settled > 0) {
            // The first settled bit releases the pending ones; the others
            // follow as they stand in Low.
            AriOutputBit(lo >> 15);
            if (settled > 1)
                PutBits(settled - 1, static_cast<uint32_t>(lo >> (16 - settled)) & ((1u << (settled - 1)) - 1));
            lo = (lo << settled) & 0xFFFF;
            hi = ((((hi - 1) << settled) & 0xFFFF) | ((1 << settled) - 1)) + 1;
        }
        if (lo < AriFirstQuarter || hi > AriThirdQuarter)
            break;
        PendingBits++;
        lo = (lo - AriFirstQuarter) << 1;
        hi = (hi - AriFirstQuarter) << 1;
    }
    Low = lo;
    High = hi;
}

void AriEndEncode()
{
    if (Low == 0 && High == AriTop && PendingBits == 0) {
        // Nothing to settle: the zero bits below already lie in the interval.
    } else if (Low == 0) {
        AriOutputBit(0);
    } else if (High == AriTop) {
        AriOutputBit(1);
    } else {
        PendingBits++;
        AriOutputBit(Low >= AriFirstQuarter ? 1 : 0);
    }
    PutBits(16, 0);
}

void AriStartDecode()
{
    Low = 0;
    High = AriTop;
    UnderflowSteps = 0;
    Value = GetBits(16);
}

int AriGetCount(int total)
{
    const uint32_t offset = Value - static_cast<uint32_t>(Low);
    const uint32_t width = static_cast<uint32_t>(High - Low);
    if (offset >= width)
        return total;  // only damaged input leaves Value outside the interval
    return static_cast<int>(((offset + 1) * static_cast<uint32_t>(total) - 1) / width);
}

void AriDecode(int low, int high, int total)
{
    Narrow(low, high, total);
    int lo = Low;
    int hi = High;
    uint32_t value = Value;
    int underflows = UnderflowSteps;
    for (;;) {
        const int settled = SettledBits(lo, hi);
        if (settled > 0) {
            underflows = 0;
            lo = (lo << settled) & 0xFFFF;
            hi = ((((hi - 1) << settled) & 0xFFFF) | ((1 << settled) - 1)) + 1;
            value = ((value << settled) & 0xFFFF) | GetBits(settled);
        }
        if (lo < AriFirstQuarter || hi > AriThirdQuarter)
            break;
        underflows++;
        lo = (lo - AriFirstQuarter) << 1;
        hi = (hi - AriFirstQuarter) << 1;
        value = ((value - AriFirstQuarter) << 1) | static_cast<uint32_t>(GetBit());
    }
    Low = lo;
    High = hi;
    Value = value;
    UnderflowSteps = underflows;
}

void AriEndDecode()
{
    if (Low == 0 && High == AriTop) {
        // The encoder flushed a 0 here only if underflow bits were pending.
        if (UnderflowSteps > 0)
            GetBit();
        return;
    }
    if (Low != 0)
        GetBit();
    if (High != AriTop)
        GetBit();
}
