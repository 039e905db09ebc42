/*
 * Walks an archive header by header through the caller's positioned reads and decodes a member
 * when asked. Next parses the header at next_ into current_ and moves next_ past the coded data
 * without reading it. Any result but kMember is latched in ended_ and end_, and only SkipDamage
 * lifts that, once it has found a later header that parses. Extract reads through a position of
 * its own, dataPos_, so decoding a member between two calls of Next does not move the walk.
 */
#include "containers/archive_reader.h"

#include <vector>

#include "foundation/bit_reader.h"

namespace {

// The damage search reads the archive in steps of this many bytes, each with
// the longest header after it, so that a header starting in a step is whole.
constexpr size_t kSearchStep = size_t{1} << 20;
constexpr size_t kLongestHeader = 65535;

}  // namespace

ArchiveReader::ArchiveReader(Report& report, ReadAt readAt, void* user, uint64_t size)
    : report_(report), readAt_(readAt), user_(user), size_(size), decoder_(report)
{
}

ArchiveReader::~ArchiveReader() = default;

bool ArchiveReader::Open()
{
    uint8_t magic[3];
    // A file of under 3 bytes is not read at all: got is then 0, and the test below stops before
    // it looks at magic, which was never filled.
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
    // h is current_ itself, so a walk that stops below still leaves the offset from which
    // SkipDamage searches on.
    MemberHeader& h = current_;
    h = MemberHeader{};
    h.Offset = next_;
    *header = h;
    if (next_ == size_)
        return finish(Walk::kEnd);
    // next_ lies past the end when the last member's data was cut off: with 100 bytes and a member
    // ending at 140, left is 0, nothing is read and the result is kCutOff, not kEnd.
    const uint64_t left = next_ < size_ ? size_ - next_ : 0;
    std::vector<uint8_t> bytes(left < kHeaderStartSize ? static_cast<size_t>(left) : kHeaderStartSize);
    const long got = bytes.empty() ? 0 : readAt_(user_, next_, bytes.data(), bytes.size());
    if (got < 0)
        return finish(ReadFailed());
    // A header length of 0, as far as the file goes: the provisional
    // header of an add that was interrupted.
    if (got > 0 && StartsProvisional(bytes.data(), static_cast<size_t>(got)))
        return finish(Walk::kUnfinished);
    if (static_cast<size_t>(got) < kHeaderStartSize)
        return finish(Walk::kCutOff);
    const size_t size = ParseHeaderStart(bytes.data(), &h);
    bytes.resize(size);
    const long more = readAt_(user_, next_ + kHeaderStartSize, bytes.data() + kHeaderStartSize, size - kHeaderStartSize);
    if (more < 0)
        return finish(ReadFailed());
    if (static_cast<size_t>(more) < size - kHeaderStartSize)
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
        // A short read means that the file ends before size_, so this window is the last one.
        const bool atEnd = static_cast<size_t>(got) < window.size();
        window.resize(static_cast<size_t>(got));
        // Positions past the step are left to the next window, which starts with them; here those
        // bytes only complete a header that began inside the step.
        for (size_t i = 0; i < kSearchStep && i + kHeaderFixedSize <= window.size(); i++) {
            uint8_t* const p = window.data() + i;
            size_t size = 0;
            if (!MayStartFinalHeader(p, window.size() - i, &size))
                continue;
            MemberHeader found;
            if (!ParseHeader(p, size, &found))
                continue;
            // The parsed header is dropped: Next reads it again from this offset, which also makes
            // it current_.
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

bool ArchiveReader::Extract(const MemberHeader& member, uint8_t* out)
{
    // A damaged member may read on into the members after it, up to the end
    // of the file; its checksum then fails.
    dataPos_ = member.Offset + static_cast<uint64_t>(member.HeaderSize);
    // A new bit reader starts without bits buffered for an earlier member, while decoder_ is kept
    // from one member to the next.
    BitReader in(ReadData, this, &report_);
    return DecodeMember(decoder_, report_, in, member, out);
}
