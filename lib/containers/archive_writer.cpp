// SPDX-License-Identifier: MIT
#include "containers/archive_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "block/data_choices.h"
#include "foundation/bit_writer.h"
#include "foundation/memory.h"

// ---- Files read to their end ----

namespace {

// A file's bytes as read, in an area from Allocate.
struct FileBytes {
    uint8_t* Data = nullptr;
    size_t Size = 0;      // bytes read
    size_t Capacity = 0;  // bytes of the area
};

// The first area, of the size the file had when it was measured; an empty
// file takes 1 byte, and its warning comes once it is known to be empty.
bool StartFile(Report& report, uint64_t expected, FileBytes* file)
{
    file->Capacity = expected > 0 ? static_cast<size_t>(expected) : 1;
    file->Data = static_cast<uint8_t*>(Allocate(report, file->Capacity, "File"));
    return file->Data != nullptr;
}

void ReleaseFile(Report& report, FileBytes* file)
{
    Release(report, file->Data, file->Capacity);
    *file = FileBytes{};
}

// Room for `more` bytes after those read: the area doubles, as a file that
// grows while it is read may go on growing, up to what a member of `method`
// holds. False, with the report failed, when the file has grown past what a
// member holds (its settings were checked before it was read).
bool GrowFile(Report& report, int method, size_t more, FileBytes* file)
{
    const uint64_t size = uint64_t{file->Size} + more;
    if (size > kMaxMemberSize)
        return report.Fail(Status::kTooLarge, "%s", MemberRefusal(size, 0, 0));
    const uint64_t most = std::min<uint64_t>(kMaxMemberSize, static_cast<uint64_t>(MaxBlockLength(method)));
    const auto capacity = static_cast<size_t>(std::min(std::max(size, 2 * uint64_t{file->Capacity}), most));
    auto* const data = static_cast<uint8_t*>(Allocate(report, capacity, "File"));
    if (data == nullptr)
        return false;
    memcpy(data, file->Data, file->Size);
    Release(report, file->Data, file->Capacity);
    file->Data = data;
    file->Capacity = capacity;
    return true;
}

// Reads through `read` up to the end of the file (a read that gives 0),
// however many bytes its size said: a file that grew is read on, one that
// shrank is taken as it is, and a file whose size says 0 though it holds
// bytes (as those of /proc) is read whole. False, with the report failed
// and the area released, on a read error ("couldn't read file"), a file
// grown past what a member holds, or an area refused.
bool ReadRest(Report& report, int method, ArchiveWriter::ReadFile read, void* user, FileBytes* file)
{
    // The bytes after a full area, which most often is the end.
    uint8_t probe[4096];
    for (;;) {
        const bool full = file->Size == file->Capacity;
        uint8_t* const into = full ? probe : file->Data + file->Size;
        const long got = read(user, into, full ? sizeof probe : file->Capacity - file->Size);
        if (got == 0)
            return true;
        bool kept = got > 0;
        if (!kept)
            report.Fail(Status::kReadFailed, "couldn't read file");
        else if (full && (kept = GrowFile(report, method, static_cast<size_t>(got), file)))
            memcpy(file->Data + file->Size, probe, static_cast<size_t>(got));
        if (!kept) {
            ReleaseFile(report, file);
            return false;
        }
        file->Size += static_cast<size_t>(got);
    }
}

}  // namespace

bool EncodeLoneMember(Report& report, const BlockSettings& settings, int delta, const void* data, size_t size,
                      BitWriter::Sink sink, void* user, MemberHeader* header)
{
    if (!CheckMember(report, settings, delta, size, 0))
        return false;
    auto* const copy = static_cast<uint8_t*>(Allocate(report, size, "File"));
    if (copy == nullptr)
        return false;
    if (size > 0)  // an empty file may come as a null pointer
        memcpy(copy, data, size);
    BitWriter out(sink, user);
    BlockEncoder coder(report);
    if (EncodeMember(coder, out, copy, size, settings,
                     ChooseDelta(report, settings, delta, copy, size, kMaxMemberDelta), header)) {
        out.Flush();
        header->ArcSize = static_cast<int64_t>(out.BitCount() / 8);
        if (out.Failed())
            report.Fail(out.OutOfMemory() ? Status::kNoMemory : Status::kWriteFailed, "write error on the output");
        else if (static_cast<uint64_t>(header->ArcSize) > kMaxMemberSize)
            report.Fail(Status::kTooLarge, "coded data too large");
    }
    Release(report, copy, size);
    return !report.Failed();
}

// ---- One member at a time ----

// An item of AddAll, from the call of Next to its turn.
struct ArchiveWriter::Job : MemberCrew::Job {
    enum class State { kPassOver, kRefused, kReadFailed, kAlone, kCoded };
    State Now = State::kAlone;
    Item Asked;
    uint64_t Held = 0;  // bytes read ahead for it, charged to the budget
};

ArchiveWriter::ArchiveWriter(Report& report, const BlockSettings& settings, int delta, int threads, WriteAt writeAt,
                             void* user, uint64_t end)
    : report_(report),
      settings_(settings),
      delta_(delta),
      threads_(threads),
      writeAt_(writeAt),
      user_(user),
      end_(end),
      coder_(report)
{
}

ArchiveWriter::~ArchiveWriter() = default;

bool ArchiveWriter::PutAt(uint64_t offset, const void* data, size_t size)
{
    return size == 0 || writeAt_(user_, offset, data, size) == 0;
}

bool ArchiveWriter::DataSink(void* self, const uint8_t* data, size_t size)
{
    auto* const writer = static_cast<ArchiveWriter*>(self);
    const bool written = writer->PutAt(writer->dataAt_, data, size);
    writer->dataAt_ += size;
    return written;
}

// A distance chosen on the first member stands for every later one.
void ArchiveWriter::ChooseDelta(const uint8_t* data, size_t size)
{
    delta_ = ::ChooseDelta(report_, settings_, delta_, data, size, kMaxMemberDelta);
}

// The magic (for a new archive), then the member's provisional header:
// a member cut off before its final header shows HeaderSize 0.
bool ArchiveWriter::StartMember(MemberHeader& header, size_t size, std::vector<uint8_t>& bytes)
{
    if (end_ == 0) {
        if (!PutAt(0, "SAr0", 4))
            return report_.Fail(Status::kWriteFailed, "write error on the archive");
        end_ = 4;
    }
    bytes.resize(kHeaderFixedSize + header.Name.size());
    header.Offset = end_;
    header.HeaderSize = static_cast<int>(bytes.size());
    header.FileSize = static_cast<int64_t>(size);
    header.Method = MemberMethod(settings_.Method, size);
    header.Delta = delta_;
    PutHeader(header, true, bytes.data());
    if (!PutAt(end_, bytes.data(), bytes.size()))
        return report_.Fail(Status::kWriteFailed, "write error on the archive");
    dataAt_ = end_ + bytes.size();
    return true;
}

// The final header in place, once the data is written.
bool ArchiveWriter::EndMember(MemberHeader& header, std::vector<uint8_t>& bytes)
{
    header.ArcSize = static_cast<int64_t>(dataAt_ - end_ - bytes.size());
    if (static_cast<uint64_t>(header.ArcSize) > kMaxMemberSize)
        return report_.Fail(Status::kTooLarge, "coded data too large");
    PutHeader(header, false, bytes.data());
    if (!PutAt(end_, bytes.data(), bytes.size()))
        return report_.Fail(Status::kWriteFailed, "write error on the archive");
    end_ = dataAt_;
    return true;
}

bool ArchiveWriter::AddData(MemberHeader& header, uint8_t* data, size_t size)
{
    ChooseDelta(data, size);
    std::vector<uint8_t> bytes;
    if (!StartMember(header, size, bytes))
        return false;
    progress_.Start();
    BitWriter out(DataSink, this);
    if (!EncodeMember(coder_, out, data, size, settings_, delta_, &header))
        return false;
    out.Flush();
    if (out.Failed())
        return report_.Fail(out.OutOfMemory() ? Status::kNoMemory : Status::kWriteFailed, "write error on the archive");
    return EndMember(header, bytes);
}

bool ArchiveWriter::Add(const char* name, size_t nameSize, ReadFile read, void* readUser, uint64_t size)
{
    report_.ClearFailure();
    GuardHeap(report_, [&] { AddFile(name, nameSize, read, readUser, size); });
    return !report_.Failed();
}

bool ArchiveWriter::AddFile(const char* name, size_t nameSize, ReadFile read, void* readUser, uint64_t size)
{
    if (!CheckMember(report_, settings_, delta_, size, nameSize))
        return false;
    FileBytes file;
    if (!StartFile(report_, size, &file) || !ReadRest(report_, settings_.Method, read, readUser, &file))
        return false;
    // The buffer of an empty file is noted, as it always was.
    if (file.Size == 0)
        report_.Notice("Malloc(0)");
    MemberHeader header;
    header.Name.assign(name, nameSize);
    const bool added = AddData(header, file.Data, file.Size);
    if (added)
        added_ = header;
    ReleaseFile(report_, &file);
    return added;
}

// ---- Many members on several threads ----

// Checks an item and reads it ahead for the crew. Checks and reads that
// fail are reported at the item's turn; on one thread, or when the heap
// refuses its buffer, the item is added at its turn, as by Add.
void ArchiveWriter::Prepare(Job& job)
{
    const Item& item = job.Asked;
    job.Header = MemberHeader{};
    job.Header.Name.assign(item.Name, item.NameSize);
    job.Messages.Clear();
    job.Held = 0;
    job.Now = Job::State::kAlone;
    if (item.Read == nullptr) {
        job.Now = Job::State::kPassOver;
        return;
    }
    if (threads_ < 2)
        return;
    // Read ahead into an area charged to the budget, beside the workers'
    // coders: a file that does not fit now is added alone at its turn, and
    // nothing is read ahead past it. A failure is said at the file's turn.
    Report check;
    check.SetBudget(report_.Budget());
    FileBytes file;
    const bool fits = CheckMember(check, settings_, delta_, item.Size, item.NameSize);
    if (fits && !StartFile(check, item.Size, &file))
        return;
    if (!fits || !ReadRest(check, settings_.Method, item.Read, item.ReadUser, &file)) {
        job.Now = check.GetStatus() == Status::kReadFailed ? Job::State::kReadFailed : Job::State::kRefused;
        job.Outcome = check.GetStatus();
        snprintf(job.Failure, sizeof job.Failure, "%s", check.FailureText());
        return;
    }
    job.Data = file.Data;
    job.DataSize = file.Size;
    job.Held = file.Capacity;
    ChooseDelta(job.Data, job.DataSize);
    if (crew_ == nullptr) {
        crew_ = std::make_unique<MemberCrew>(report_, settings_, delta_, threads_, true);
        if (progress_.On())
            crew_->Watch();
    }
    job.Now = Job::State::kCoded;
    crew_->Submit(job);
}

// The data coded ahead, written as AddData writes it: the provisional
// header, the coder's messages, the data, the final header.
bool ArchiveWriter::WriteCoded(Job& job)
{
    std::vector<uint8_t> bytes;
    if (!StartMember(job.Header, job.DataSize, bytes))
        return false;
    job.Messages.PassOn(report_);
    if (job.Outcome != Status::kOk)
        return report_.Fail(job.Outcome, "%s", job.Failure);
    const size_t size = job.Bits.WholeBytes();
    if (!PutAt(dataAt_, job.Bits.Data(), size))
        return report_.Fail(Status::kWriteFailed, "write error on the archive");
    dataAt_ += size;
    return EndMember(job.Header, bytes);
}

// An item's turn: what Add would say and do for it. `heldAhead`: the bytes
// read ahead for the items after it.
void ArchiveWriter::Turn(Job& job, uint64_t heldAhead)
{
    report_.ClearFailure();
    const Item& item = job.Asked;
    switch (job.Now) {
    case Job::State::kPassOver:
        return;
    case Job::State::kRefused:
        report_.Fail(job.Outcome, "%s", job.Failure);
        return;
    case Job::State::kAlone:
        if (crew_ != nullptr)
            crew_->Rest();
        AddFile(job.Header.Name.data(), job.Header.Name.size(), item.Read, item.ReadUser, item.Size);
        return;
    case Job::State::kReadFailed: {
        // Charged as on one thread: the area it was to be read into.
        const auto charge = static_cast<size_t>(std::max<uint64_t>(item.Size, 1));
        if (ChargeTurn(report_, crew_.get(), charge)) {
            report_.Fail(Status::kReadFailed, "couldn't read file");
            GiveBack(report_, charge);
        }
        return;
    }
    case Job::State::kCoded:
        break;
    }
    progress_.Start();
    progress_.WaitFor(*crew_, job);
    // The buffer of an empty file is noted, as it always was.
    if (job.DataSize == 0)
        report_.Notice("Malloc(0)");
    bool added;
    if (job.Outcome == Status::kMemoryLimit) {
        // Its coder met the limit beside the others: coded again alone, with
        // the budget of one thread; the files read ahead of it are held
        // meanwhile, but not counted.
        crew_->Rest();
        GiveBack(report_, heldAhead);
        MemberHeader header;
        header.Name = job.Header.Name;
        added = AddData(header, job.Data, job.DataSize);
        job.Header = header;
        if (report_.Budget() != nullptr)
            report_.Budget()->TakeBack(heldAhead);
    } else {
        added = WriteCoded(job);
    }
    if (added)
        added_ = job.Header;
}

// Frees what was read ahead for an item and gives it back to the budget.
void ArchiveWriter::Release(Job& job)
{
    free(job.Data);
    job.Data = nullptr;
    GiveBack(report_, job.Held);
    job.Held = 0;
}

void ArchiveWriter::AddAll(Items& items)
{
    JobRing<Job> ring(threads_ > 1 ? 2 * threads_ : 1);
    const uint64_t readAhead = kReadAheadPerWorker * static_cast<uint64_t>(threads_);
    bool more = true;
    bool stopped = false;
    while (!stopped) {
        // Items ahead, as far as the ring and the read-ahead go, and not
        // past one left to be added alone.
        while (more && !ring.Full() &&
               (ring.fetched == ring.turned ||
                (ring.bytes < readAhead && ring.At(ring.fetched - 1).Now != Job::State::kAlone))) {
            Job& job = ring.At(ring.fetched);
            job.Asked = Item{};
            if (!items.Next(ring.fetched, &job.Asked)) {
                more = false;
                break;
            }
            ring.fetched++;
            GuardHeap(report_, [&] { Prepare(job); });
            ring.bytes += job.Held;
        }
        if (ring.turned == ring.fetched)
            break;
        const uint64_t index = ring.turned;
        Job& job = ring.At(index);
        items.Begin(index);
        GuardHeap(report_, [&] { Turn(job, ring.bytes - job.Held); });
        const bool added = !report_.Failed() && job.Now != Job::State::kPassOver;
        stopped = items.End(index, report_, added ? &added_ : nullptr);
        ring.bytes -= job.Held;
        Release(job);
        ring.turned++;
    }
    if (crew_ != nullptr)
        crew_->Rest();
    for (; ring.turned < ring.fetched; ring.turned++)
        Release(ring.At(ring.turned));
    crew_.reset();
}
