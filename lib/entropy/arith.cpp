// SPDX-License-Identifier: MIT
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
//   count for Finish.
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
//     of the total, exact for every product the narrowing forms; the table
//     of reciprocals is built at compile time.

#include "entropy/arith.h"

void AriEncoder::OutputBit(int b)
{
    out_->PutBit(b);
    const uint32_t fill = b ? 0 : 0x1FFFFFF;
    while (pending_ > 0) {
        const int n = pending_ < 25 ? pending_ : 25;
        out_->PutBits(n, fill >> (25 - n));
        pending_ -= n;
    }
}

void AriEncoder::Start(BitWriter& out)
{
    out_ = &out;
    low_ = 0;
    high_ = AriTop;
    pending_ = 0;
}

void AriEncoder::Finish()
{
    if (low_ == 0 && high_ == AriTop && pending_ == 0) {
        // Nothing to settle: the zero bits below already lie in the interval.
    } else if (low_ == 0) {
        OutputBit(0);
    } else if (high_ == AriTop) {
        OutputBit(1);
    } else {
        pending_++;
        OutputBit(low_ >= AriFirstQuarter ? 1 : 0);
    }
    out_->PutBits(16, 0);
}

void AriDecoder::Start(BitReader& in)
{
    in_ = &in;
    low_ = 0;
    high_ = AriTop;
    underflowSteps_ = 0;
    value_ = in_->GetBits(16);
}

void AriDecoder::Finish()
{
    if (low_ == 0 && high_ == AriTop) {
        // The encoder flushed a 0 here only if underflow bits were pending.
        if (underflowSteps_ > 0)
            in_->GetBit();
        return;
    }
    if (low_ != 0)
        in_->GetBit();
    if (high_ != AriTop)
        in_->GetBit();
}
