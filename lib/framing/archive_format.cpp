// SPDX-License-Identifier: MIT
#include "framing/archive_format.h"

#include <cstring>
#include <vector>

#include "block/checksum.h"
#include "foundation/bit_reader.h"

namespace {

void PutBig(uint8_t*& op, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; i--)
        *op++ = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetBig(const uint8_t* ip, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; i++)
        value = value << 8 | ip[i];
    return value;
}

// Sizes a header can hold that no writer produces: a header length that is
// not the length of its fields, sizes read back negative from 32 bits, or a
// STORE member whose coded size is not its size (reading it would run into
// the next member, or leave bytes of its own behind).
bool HeaderIsSound(const MemberHeader& h)
{
    return h.HeaderSize == kHeaderFixedSize + static_cast<int64_t>(h.Name.size()) && h.ArcSize >= 0 &&
           h.FileSize >= 0 && (h.Method != kStore || h.ArcSize == h.FileSize);
}

// Adler-32 of the `size` bytes of a whole header, its last field (HeaderCRC)
// counted as 0; the field is left as it was.
uint32_t HeaderChecksum(uint8_t* header, size_t size)
{
    uint8_t* const field = header + size - 4;
    uint8_t saved[4];
    memcpy(saved, field, 4);
    memset(field, 0, 4);
    const uint32_t checksum = ComputeCRC(header, size);
    memcpy(field, saved, 4);
    return checksum;
}

}  // namespace

size_t PutHeader(const MemberHeader& header, bool provisional, uint8_t* out)
{
    uint8_t* op = out;
    const auto nameSize = static_cast<uint32_t>(header.Name.size());
    PutBig(op, provisional ? 0 : static_cast<uint32_t>(header.HeaderSize), 2);
    PutBig(op, provisional ? 0 : static_cast<uint32_t>(header.ArcSize), 4);
    PutBig(op, nameSize, 2);
    memcpy(op, header.Name.data(), nameSize);
    op += nameSize;
    PutBig(op, static_cast<uint32_t>(header.FileSize), 4);
    PutBig(op, static_cast<uint32_t>(header.Method) & 0xFF, 1);
    PutBig(op, static_cast<uint32_t>(header.Delta) & 0xFF, 1);
    PutBig(op, provisional ? 0 : header.FileCRC, 4);
    PutBig(op, 0, 4);
    const auto size = static_cast<size_t>(op - out);
    if (!provisional) {
        op -= 4;
        PutBig(op, HeaderChecksum(out, size), 4);
    }
    return size;
}

bool ParseHeader(uint8_t* bytes, size_t size, MemberHeader* h)
{
    const size_t nameSize = size - kHeaderFixedSize;
    h->HeaderSize = static_cast<int>(GetBig(bytes, 2));
    h->ArcSize = static_cast<int32_t>(GetBig(bytes + 2, 4));
    const uint8_t* ip = bytes + 8;
    h->Name.assign(reinterpret_cast<const char*>(ip), nameSize);
    ip += nameSize;
    h->FileSize = static_cast<int32_t>(GetBig(ip, 4));
    h->Method = ip[4];
    h->Delta = ip[5];
    h->FileCRC = GetBig(ip + 6, 4);
    h->HeaderCRC = GetBig(ip + 10, 4);
    return HeaderIsSound(*h) && (h->HeaderCRC == 0 || h->HeaderCRC == HeaderChecksum(bytes, size));
}

bool StartsProvisional(const uint8_t* bytes, size_t got)
{
    return (got >= 2 && GetBig(bytes, 2) == 0) || (got == 1 && bytes[0] == 0);
}

size_t ParseHeaderStart(const uint8_t* bytes, MemberHeader* h)
{
    h->HeaderSize = static_cast<int>(GetBig(bytes, 2));
    h->ArcSize = static_cast<int32_t>(GetBig(bytes + 2, 4));
    return kHeaderFixedSize + GetBig(bytes + 6, 2);
}

// The header length must be that of its name, and a provisional header has
// both its length and its checksum 0.
bool MayStartFinalHeader(const uint8_t* bytes, size_t available, size_t* size)
{
    *size = GetBig(bytes, 2);
    return *size == kHeaderFixedSize + GetBig(bytes + 6, 2) && *size <= available && GetBig(bytes + *size - 4, 4) != 0;
}

const char* MemberRefusal(uint64_t size, size_t nameSize, int delta)
{
    if (size > kMaxMemberSize)
        return "file too large";
    if (nameSize > static_cast<size_t>(kMaxNameSize))
        return "name too long";
    if (delta > kMaxMemberDelta)
        return "delta distance above 255 for";
    return nullptr;
}

bool CheckMember(Report& report, const BlockSettings& settings, int delta, uint64_t size, size_t nameSize)
{
    if (!CheckBlockSettings(report, settings))
        return false;
    if (const char* const reason = MemberRefusal(size, nameSize, delta))
        return report.Fail(size > kMaxMemberSize ? Status::kTooLarge : Status::kBadArgument, "%s", reason);
    if (delta < -1)
        return report.Fail(Status::kBadArgument, "delta distance %d", delta);
    return true;
}

int MemberMethod(int algo, uint64_t size)
{
    return size > static_cast<uint64_t>(MaxBlockLength(algo)) ? kLZH : algo;
}

bool EncodeMember(BlockEncoder& coder, BitWriter& out, uint8_t* data, size_t size, const BlockSettings& asked,
                  int delta, MemberHeader* header)
{
    BlockSettings settings = asked;
    settings.Method = MemberMethod(asked.Method, size);
    header->FileSize = static_cast<int64_t>(size);
    header->Method = settings.Method;
    header->FileCRC = ComputeCRC(data, size);
    // A STORE member records the distance too, although nothing is filtered.
    header->Delta = delta;
    if (settings.Method == kStore) {
        out.PutBytes(data, size);
        return true;
    }
    if (header->Delta != 0)
        DeltaEncode(data, size, header->Delta);
    if (!coder.EncodeBlock(out, data, static_cast<int>(size), settings))
        return false;
    out.AlignToByte();
    return true;
}

bool DecodeMember(BlockDecoder& decoder, Report& report, BitReader& in, const MemberHeader& h, uint8_t* out)
{
    if (MethodName(h.Method) == nullptr)
        return report.Fail(Status::kDamaged, "Unknown algorithm %d", h.Method);
    const auto n = static_cast<size_t>(h.FileSize);
    const int verbose = report.Verbose();
    report.SetVerbose(0);
    const int made = decoder.DecodeBlock(in, h.Method, out, static_cast<int>(n));
    report.SetVerbose(verbose);
    if (made < 0)
        return false;
    if (h.Method != kStore && h.Delta != 0)
        DeltaDecode(out, static_cast<size_t>(made), h.Delta);
    // Data that ends short of the file makes no bytes that could pass for
    // the rest: the checksum is not even tried.
    if (static_cast<size_t>(made) < n || ComputeCRC(out, n) != h.FileCRC)
        return report.Fail(Status::kDamaged, "Bad CRC");
    return true;
}
