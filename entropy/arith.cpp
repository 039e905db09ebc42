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
//   - The per-event operations are inline (in the header): a coded byte
//     makes one or two of them.
//   - The normalisation has no loop and no branch on the bits. The settled
//     shifts are the leading bits that Low and High - 1 share (a count of
//     leading zeros); the underflow steps that follow are the bits after
//     the first where Low has a 1 and High - 1 a 0 (a count of leading
//     ones). Both are applied at once; the encoder writes the settled bits
//     and the pending bits they release with one write, the decoder reads
//     the bits for both with one read from a buffer topped up ahead.
//   - The divisions of the narrowing are multiplications by a reciprocal
//     of the total, exact for every product the narrowing forms.

#include "entropy/arith.h"

#include <bit>
#include <cassert>
#include <cstdint>

#include "foundation/bitstream.h"

AriState Ari = {0, AriTop, 0, 0, 0};
uint32_t AriReciprocal[AriMaxTotal + 1];
uint8_t AriShift[AriMaxTotal + 1];

namespace {

void MakeReciprocals()
{
    if (AriReciprocal[1] != 0)
        return;
    for (uint64_t d = 1; d <= AriMaxTotal; d++) {
        const int bits = std::bit_width(d - 1);  // 2^(bits-1) < d <= 2^bits
        const int shift = 30 + bits;
        AriReciprocal[d] = static_cast<uint32_t>(((uint64_t{1} << shift) + d - 1) / d);
        AriShift[d] = static_cast<uint8_t>(shift);
    }
}

}  // namespace

void AriOutputBit(int b)
{
    PutBit(b);
    const uint32_t fill = b ? 0 : 0x1FFFFFF;
    while (Ari.PendingBits > 0) {
        const int n = Ari.PendingBits < 25 ? Ari.PendingBits : 25;
        PutBits(n, fill >> (25 - n));
        Ari.PendingBits -= n;
    }
}

void AriStartEncode()
{
    MakeReciprocals();
    Ari.Low = 0;
    Ari.High = AriTop;
    Ari.PendingBits = 0;
}

void AriEndEncode()
{
    if (Ari.Low == 0 && Ari.High == AriTop && Ari.PendingBits == 0) {
        // Nothing to settle: the zero bits below already lie in the interval.
    } else if (Ari.Low == 0) {
        AriOutputBit(0);
    } else if (Ari.High == AriTop) {
        AriOutputBit(1);
    } else {
        Ari.PendingBits++;
        AriOutputBit(Ari.Low >= AriFirstQuarter ? 1 : 0);
    }
    PutBits(16, 0);
}

void AriStartDecode()
{
    MakeReciprocals();
    Ari.Low = 0;
    Ari.High = AriTop;
    Ari.UnderflowSteps = 0;
    Ari.Value = GetBits(16);
}

void AriEndDecode()
{
    if (Ari.Low == 0 && Ari.High == AriTop) {
        // The encoder flushed a 0 here only if underflow bits were pending.
        if (Ari.UnderflowSteps > 0)
            GetBit();
        return;
    }
    if (Ari.Low != 0)
        GetBit();
    if (Ari.High != AriTop)
        GetBit();
}
