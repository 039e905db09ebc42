// SPDX-License-Identifier: MIT
#include "containers/archive_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "foundation/bit_reader.h"
#include "foundation/memory.h"

namespace {

// The damage search reads the archive in steps of this many bytes, each with
// the longest header after it, so that a header starting in a step is whole.
constexpr size_t kSearchStep = size_t{1} << 20;
constexpr size_t kLongestHeader = 65535;

}  // namespace

ArchiveReader::ArchiveReader(Report& report, ReadAt readAt, void* user, uint64_t size, int threads)
    : report_(report), readAt_(readAt), user_(user), size_(size), decoder_(report), threads_(threads)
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
        const bool atEnd = static_cast<size_t>(got) < window.size();
        window.resize(static_cast<size_t>(got));
        for (size_t i = 0; i < kSearchStep && i + kHeaderFixedSize <= window.size(); i++) {
            uint8_t* const p = window.data() + i;
            size_t size = 0;
            if (!MayStartFinalHeader(p, window.size() - i, &size))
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

bool ArchiveReader::Decode(const MemberHeader& member, uint8_t* out)
{
    // A damaged member may read on into the members after it, up to the end
    // of the file; its checksum then fails.
    dataPos_ = member.Offset + static_cast<uint64_t>(member.HeaderSize);
    BitReader in(ReadData, this, &report_);
    return DecodeMember(decoder_, report_, in, member, out);
}

bool DecodeLoneMember(Report& report, const MemberHeader& member, const void* data, size_t size, BitWriter::Sink pass,
                      void* user)
{
    const auto fileSize = static_cast<size_t>(member.FileSize);
    auto* const buffer = static_cast<uint8_t*>(Allocate(report, fileSize, "File"));
    if (buffer == nullptr)
        return false;
    BitReader in(static_cast<const uint8_t*>(data), size, &report);
    BlockDecoder decoder(report);
    if (DecodeMember(decoder, report, in, member, buffer) && !pass(user, buffer, fileSize))
        report.Fail(Status::kWriteFailed, "write error on the output");
    Release(report, buffer, fileSize);
    return !report.Failed();
}

bool ArchiveReader::Extract(const MemberHeader& member, BitWriter::Sink pass, void* user)
{
    report_.ClearFailure();
    GuardHeap(report_, [&] { ExtractMember(member, pass, user); });
    return !report_.Failed();
}

void ArchiveReader::ExtractMember(const MemberHeader& member, BitWriter::Sink pass, void* user)
{
    progress_.Start();
    const auto size = static_cast<size_t>(member.FileSize);
    // The buffer of an empty member is noted, as it always was.
    auto* const buffer = static_cast<uint8_t*>(Allocate(report_, size, "File"));
    if (buffer == nullptr)
        return;
    if (Decode(member, buffer) && !pass(user, buffer, size))
        report_.Fail(Status::kWriteFailed, "write error on the output");
    ::Release(report_, buffer, size);
}

// ---- Many members on several threads ----

struct ArchiveReader::Job : MemberCrew::Job {
    bool Alone = false;  // decoded at its turn, on this thread
    uint64_t Held = 0;   // bytes read ahead for it, charged to the budget
};

// Reads a picked member's coded bytes and hands it to the crew. Its coded
// bytes and the buffer it decodes into are charged to the budget first, so
// that what is read ahead stays within the limit beside the workers'
// coders; a member that cannot be had now (the budget or the heap refuses,
// a read fails) is left to be decoded alone at its turn, and nothing is
// read ahead past it.
void ArchiveReader::Fetch(Job& job, const MemberHeader& member)
{
    job.Header = member;
    job.Messages.Clear();
    job.Held = 0;
    job.Alone = true;
    job.Incomplete = false;
    const uint64_t start = member.Offset + static_cast<uint64_t>(member.HeaderSize);
    const uint64_t available = start < size_ ? size_ - start : 0;
    const uint64_t coded = std::min(static_cast<uint64_t>(member.ArcSize), available);
    const auto size = static_cast<uint64_t>(member.FileSize);
    MemoryBudget* const budget = report_.Budget();
    if (budget != nullptr && !budget->Take(size + coded))
        return;
    job.Held = size + coded;
    job.DataSize = static_cast<size_t>(size);
    job.Data = static_cast<uint8_t*>(AllocateArea(job.DataSize));
    if (job.Data == nullptr)
        return;
    try {
        job.Coded.resize(static_cast<size_t>(coded));
    } catch (const std::bad_alloc&) {
        return;
    }
    size_t got = 0;
    while (got < job.Coded.size()) {
        const long n = readAt_(user_, start + got, job.Coded.data() + got, job.Coded.size() - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got < job.Coded.size())
        return;  // a read error: met again, and reported, at its turn
    job.CodedToEnd = start + coded == size_;
    job.Alone = false;
}

// Frees what was read ahead for a member and gives it back to the budget.
void ArchiveReader::Release(Job& job)
{
    free(job.Data);
    job.Data = nullptr;
    job.Coded.clear();
    job.Coded.shrink_to_fit();
    GiveBack(report_, job.Held);
    job.Held = 0;
}

// A member's turn: its messages, its bytes, its outcome, as on one thread.
void ArchiveReader::Turn(MemberCrew& crew, JobRing<Job>& ring, BitWriter::Sink pass, void* user)
{
    report_.ClearFailure();
    Job& job = ring.At(ring.turned);
    if (!job.Alone) {
        progress_.Start();
        progress_.WaitFor(crew, job);
        job.Alone = job.Incomplete || job.Outcome == Status::kMemoryLimit;
    }
    if (job.Alone) {
        // Its bytes reach past what was read, or it did not fit beside the
        // others: decoded here once the others have given back what they
        // hold, the members read ahead of it included (they are decoded
        // alone at their turns), so that it meets the budget as on one
        // thread.
        crew.Rest();
        for (uint64_t k = ring.turned; k < ring.fetched; k++) {
            ring.bytes -= ring.At(k).Held;
            Release(ring.At(k));
            ring.At(k).Alone = true;
        }
        GuardHeap(report_, [&] { ExtractMember(job.Header, pass, user); });
        return;
    }
    // The buffer of an empty member is noted, as it always was.
    if (job.DataSize == 0)
        report_.Notice("Malloc(0)");
    job.Messages.PassOn(report_);
    if (job.Outcome != Status::kOk)
        report_.Fail(job.Outcome, "%s", job.Failure);
    else if (!pass(user, job.Data, job.DataSize))
        report_.Fail(Status::kWriteFailed, "write error on the output");
}

ArchiveReader::Walk ArchiveReader::ExtractAll(Picks& picks, BitWriter::Sink pass, void* user)
{
    MemberCrew crew(report_, BlockSettings{}, 0, threads_, false);
    if (progress_.On())
        crew.Watch();
    JobRing<Job> ring(threads_ > 1 ? 2 * threads_ : 1);
    const uint64_t readAhead = kReadAheadPerWorker * static_cast<uint64_t>(threads_);
    Walk walk = Walk::kMember;
    bool stopped = false;
    while (!stopped) {
        // Picked members ahead, as far as the ring and the read-ahead go,
        // and not past one left to be decoded alone.
        while (walk == Walk::kMember && !ring.Full() &&
               (ring.fetched == ring.turned || (ring.bytes < readAhead && !ring.At(ring.fetched - 1).Alone))) {
            MemberHeader member;
            walk = Walk::kDamaged;
            GuardHeap(report_, [&] { walk = Next(&member); });
            if (walk != Walk::kMember)
                break;
            if (!picks.Pick(member))
                continue;
            Job& job = ring.At(ring.fetched++);
            if (threads_ > 1) {
                Fetch(job, member);
                ring.bytes += job.Held;
                if (!job.Alone)
                    crew.Submit(job);
            } else {
                job.Header = member;
                job.Held = 0;
                job.Alone = true;
            }
        }
        if (ring.turned == ring.fetched)
            break;
        Job& job = ring.At(ring.turned);
        picks.Begin(job.Header);
        Turn(crew, ring, pass, user);
        stopped = picks.End(job.Header, report_);
        ring.bytes -= job.Held;
        Release(job);
        ring.turned++;
    }
    // Members read ahead of a stop are left undecoded.
    crew.Rest();
    for (; ring.turned < ring.fetched; ring.turned++)
        Release(ring.At(ring.turned));
    return stopped ? Walk::kMember : walk;
}
