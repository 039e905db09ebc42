#include "formats/archive_format.h"

#include <cstring>
#include <vector>

#include "engine/checksum.h"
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
           h.FileSize >= 0 && (h.Algo != kStore || h.ArcSize == h.FileSize);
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

// The fields of the whole header at `bytes` (22 + its name size), into *h
// but for its offset. False when no writer makes it: impossible sizes, or a
// HeaderCRC that is set and does not match.
bool ParseHeader(uint8_t* bytes, size_t size, MemberHeader* h)
{
    const size_t nameSize = size - kHeaderFixedSize;
    h->HeaderSize = static_cast<int>(GetBig(bytes, 2));
    h->ArcSize = static_cast<int32_t>(GetBig(bytes + 2, 4));
    const uint8_t* ip = bytes + 8;
    h->Name.assign(reinterpret_cast<const char*>(ip), nameSize);
    ip += nameSize;
    h->FileSize = static_cast<int32_t>(GetBig(ip, 4));
    h->Algo = ip[4];
    h->Delta = ip[5];
    h->FileCRC = GetBig(ip + 6, 4);
    h->HeaderCRC = GetBig(ip + 10, 4);
    return HeaderIsSound(*h) && (h->HeaderCRC == 0 || h->HeaderCRC == HeaderChecksum(bytes, size));
}

// The damage search reads the archive in steps of this many bytes, each with
// the longest header after it, so that a header starting in a step is whole.
constexpr size_t kSearchStep = size_t{1} << 20;
constexpr size_t kLongestHeader = 65535;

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
    PutBig(op, static_cast<uint32_t>(header.Algo) & 0xFF, 1);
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

int MemberMethod(int algo, uint64_t size)
{
    return size > static_cast<uint64_t>(MaxBlockLength(algo)) ? kLZH : algo;
}

bool EncodeMember(BlockEncoder& coder, BitWriter& out, uint8_t* data, size_t size, const BlockSettings& asked,
                  int delta, MemberHeader* header)
{
    BlockSettings settings = asked;
    settings.Algo = MemberMethod(asked.Algo, size);
    header->FileSize = static_cast<int64_t>(size);
    header->Algo = settings.Algo;
    header->FileCRC = ComputeCRC(data, size);
    // A STORE member records the distance too, although nothing is filtered.
    header->Delta = delta;
    if (settings.Algo == kStore) {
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

// ---- Reading ----

ArchiveReader::ArchiveReader(Report& report, ReadAt readAt, void* user, uint64_t size)
    : report_(report), readAt_(readAt), user_(user), size_(size), decoder_(report)
{
}

ArchiveReader::~ArchiveReader() = default;

bool ArchiveReader::Open()
{
    uint8_t magic[3];
    const long got = size_ >= 3 ? readAt_(user_, 0, magic, 3) : 0;
    if (got < 0)
        return report_.Fail(Status::kReadFailed, "read error on the archive");
    if (got < 3 || magic[0] != 'S' || magic[1] != 'A' || magic[2] != 'r')
        return report_.Fail(Status::kDamaged, "not an archive");
    // The fourth magic byte is a version nobody checks.
    next_ = 4;
    return true;
}

ArchiveReader::Walk ArchiveReader::Next(MemberHeader* header)
{
    if (ended_) {
        *header = current_;  // where it stopped, again
        return end_;
    }
    const auto finish = [this](Walk walk) {
        ended_ = true;
        end_ = walk;
        return walk;
    };
    MemberHeader& h = current_;
    h = MemberHeader{};
    h.Offset = next_;
    *header = h;
    if (next_ == size_)
        return finish(Walk::kEnd);
    const uint64_t left = next_ < size_ ? size_ - next_ : 0;
    std::vector<uint8_t> bytes(left < 8 ? static_cast<size_t>(left) : 8);
    const long got = bytes.empty() ? 0 : readAt_(user_, next_, bytes.data(), bytes.size());
    if (got < 0)
        return finish(ReadFailed());
    // A header length of 0, as far as the file goes: the provisional
    // header of an add that was interrupted.
    if ((got >= 2 && GetBig(bytes.data(), 2) == 0) || (got == 1 && bytes[0] == 0))
        return finish(Walk::kUnfinished);
    if (got < 8)
        return finish(Walk::kCutOff);
    h.HeaderSize = static_cast<int>(GetBig(bytes.data(), 2));
    h.ArcSize = static_cast<int32_t>(GetBig(bytes.data() + 2, 4));
    const size_t size = kHeaderFixedSize + GetBig(bytes.data() + 6, 2);
    bytes.resize(size);
    const long more = readAt_(user_, next_ + 8, bytes.data() + 8, size - 8);
    if (more < 0)
        return finish(ReadFailed());
    if (static_cast<size_t>(more) < size - 8)
        return finish(Walk::kCutOff);
    const bool sound = ParseHeader(bytes.data(), size, &h);
    *header = h;
    if (!sound)
        return finish(Walk::kDamaged);
    next_ = h.Offset + static_cast<uint64_t>(h.HeaderSize) + static_cast<uint64_t>(h.ArcSize);
    return Walk::kMember;
}

ArchiveReader::Walk ArchiveReader::ReadFailed()
{
    report_.Fail(Status::kReadFailed, "read error on the archive");
    return Walk::kReadFailed;
}

bool ArchiveReader::SkipDamage(uint64_t* resumeAt)
{
    *resumeAt = size_;
    std::vector<uint8_t> window;
    for (uint64_t start = current_.Offset + 1; start + kHeaderFixedSize <= size_; start += kSearchStep) {
        const uint64_t left = size_ - start;
        window.resize(static_cast<size_t>(left < kSearchStep + kLongestHeader ? left : kSearchStep + kLongestHeader));
        const long got = readAt_(user_, start, window.data(), window.size());
        if (got < 0) {
            ReadFailed();
            return false;
        }
        const bool atEnd = static_cast<size_t>(got) < window.size();
        window.resize(static_cast<size_t>(got));
        for (size_t i = 0; i < kSearchStep && i + kHeaderFixedSize <= window.size(); i++) {
            uint8_t* const p = window.data() + i;
            // Most bytes fail here: the header length must be that of its
            // name, and a provisional header has both its length and its
            // checksum 0.
            const size_t size = GetBig(p, 2);
            if (size != kHeaderFixedSize + GetBig(p + 6, 2) || i + size > window.size() || GetBig(p + size - 4, 4) == 0)
                continue;
            MemberHeader found;
            if (!ParseHeader(p, size, &found))
                continue;
            next_ = start + i;
            ended_ = false;
            *resumeAt = next_;
            return true;
        }
        if (atEnd)
            break;
    }
    return true;
}

long ArchiveReader::ReadData(void* user, uint8_t* buffer, size_t capacity)
{
    auto* const self = static_cast<ArchiveReader*>(user);
    if (self->dataPos_ >= self->size_)
        return 0;
    const long got = self->readAt_(self->user_, self->dataPos_, buffer, capacity);
    if (got > 0)
        self->dataPos_ += static_cast<uint64_t>(got);
    return got;
}

bool DecodeMember(BlockDecoder& decoder, Report& report, BitReader& in, const MemberHeader& h, uint8_t* out)
{
    if (AlgoName(h.Algo) == nullptr)
        return report.Fail(Status::kDamaged, "Unknown algorithm %d", h.Algo);
    const auto n = static_cast<size_t>(h.FileSize);
    const int verbose = report.Verbose();
    report.SetVerbose(0);
    const int made = decoder.DecodeBlock(in, h.Algo, out, static_cast<int>(n));
    report.SetVerbose(verbose);
    if (made < 0)
        return false;
    if (h.Algo != kStore && h.Delta != 0)
        DeltaDecode(out, static_cast<size_t>(made), h.Delta);
    // Data that ends short of the file makes no bytes that could pass for
    // the rest: the checksum is not even tried.
    if (static_cast<size_t>(made) < n || ComputeCRC(out, n) != h.FileCRC)
        return report.Fail(Status::kDamaged, "Bad CRC");
    return true;
}

bool ArchiveReader::Extract(const MemberHeader& member, uint8_t* out)
{
    // A damaged member may read on into the members after it, up to the end
    // of the file; its checksum then fails.
    dataPos_ = member.Offset + static_cast<uint64_t>(member.HeaderSize);
    BitReader in(ReadData, this, &report_);
    return DecodeMember(decoder_, report_, in, member, out);
}
