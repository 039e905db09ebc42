/*
 * Checks the three magic bytes, then turns the fourth, a digit '0' to '3', into the method number.
 */
#include "containers/stream_reader.h"

bool StreamReader::ReadHeader(BitReader& in)
{
    if (in.GetByte() != 'S' || in.GetByte() != 'C' || in.GetByte() != 'r')
        return report_.Fail(Status::kDamaged, "Not an SCr file");
    method_ = in.GetByte() - '0';
    if (method_ < 0 || method_ > 3)
        return report_.Fail(Status::kDamaged, "Unknown algorithm %d", method_);
    return true;
}
