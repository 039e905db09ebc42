// The public interface for archives: members coded on their own, and
// archives read and written through positioned reads and writes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "api/context.h"
#include "containers/archive_reader.h"
#include "crews/member_crew.h"
#include "engine/block_coder.h"
#include "engine/checksum.h"
#include "foundation/bit_reader.h"
#include "foundation/bit_writer.h"
#include "foundation/report.h"
#include "framing/archive_format.h"
#include "sorvanne.h"

// Wraps the archive reader, the archive writer and the coding of single members in C functions. A
// handle pairs a Context, whose report keeps the failure and its text, with the container object
// that reports into it. Caller functions arrive with a user pointer and are adapted on the way in:
// WriteTarget carries decoded or coded bytes out, CallerPicks and CallerItems carry the turns of a
// whole run. In a walk, sv_archive_next fills the handle's current header and sv_archive_extract
// then decodes that same member, so the two are called in that order.
const char* sv_member_refusal(const sv_settings* settings, uint64_t size, size_t name_size)
{
    // Null means the member can be stored; otherwise the text is the reason, which the archiver
    // prints when it skips the file.
    return MemberRefusal(size, name_size, settings->delta);
}

size_t sv_header_encode(const sv_member* member, int provisional, uint8_t* out)
{
    // FromMember copies the name and takes a null one as empty. It reads name_size bytes either
    // way, so a null name needs a size of 0.
    return PutHeader(FromMember(*member), provisional != 0, out);
}

namespace {

sv_status MemberEncode(const sv_settings* settings, const void* data, size_t size, sv_write_fn write, void* user,
                       sv_member* member)
{
    Context context(*settings);
    Report& report = context.report;
    if (!CheckMember(report, *settings, size, 0))
        return context.Status();
    auto* const copy = static_cast<uint8_t*>(Allocate(report, size, "File"));
    if (copy == nullptr)
        return context.Status();
    if (size > 0)  // an empty file may come as a null pointer
        memcpy(copy, data, size);
    WriteTarget target{write, user};
    BitWriter out(WriteToTarget, &target);
    BlockEncoder coder(report);
    MemberHeader header;
    const int delta = ChooseDelta(settings->delta, copy, size);
    if (EncodeMember(coder, out, copy, size, ToBlockSettings(*settings), delta, &header)) {
        out.Flush();
        header.ArcSize = static_cast<int64_t>(out.BitCount() / 8);
        if (out.Failed())
            report.Fail(out.OutOfMemory() ? Status::kNoMemory : Status::kWriteFailed, "write error on the output");
        else if (static_cast<uint64_t>(header.ArcSize) > kMaxMemberSize)
            report.Fail(Status::kTooLarge, "coded data too large");
    }
    Release(report, copy, size);
    if (member != nullptr && !report.Failed())
        ToMember(header, member);
    return context.Status();
}

}  // namespace

sv_status sv_member_encode(const sv_settings* settings, const void* data, size_t size, sv_write_fn write, void* user,
                           sv_member* member)
{
    try {
        return MemberEncode(settings, data, size, write, user, member);
    } catch (const std::bad_alloc&) {
        return SV_NO_MEMORY;
    }
}

namespace {

void MemberDecode(Context& context, const sv_member& member, const void* data, size_t size, sv_write_fn write,
                  void* user)
{
    Report& report = context.report;
    sv_member fields = member;
    fields.name = nullptr;  // not the decoder's business
    fields.name_size = 0;
    const MemberHeader header = FromMember(fields);
    const auto fileSize = static_cast<size_t>(header.FileSize);
    auto* const buffer = static_cast<uint8_t*>(Allocate(report, fileSize, "File"));
    if (buffer == nullptr)
        return;
    BitReader in(static_cast<const uint8_t*>(data), size, &report);
    BlockDecoder decoder(report);
    if (DecodeMember(decoder, report, in, header, buffer) && write != nullptr && write(user, buffer, fileSize) != 0)
        report.Fail(Status::kWriteFailed, "write error on the output");
    Release(report, buffer, fileSize);
}

}  // namespace

sv_status sv_member_decode(const sv_settings* settings, const sv_member* member, const void* data, size_t size,
                           sv_write_fn write, void* user, char* error, size_t error_size)
{
    Context context(*settings);
    const sv_status status = context.Guard([&] { MemberDecode(context, *member, data, size, write, user); });
    if (error != nullptr && error_size > 0)
        snprintf(error, error_size, "%s", context.Error());
    return status;
}

// ---- Many members on several threads ----

namespace {

// Bytes read ahead, per worker, beyond the member whose turn it is: a
// member larger than that is read when it is the only one in flight.
constexpr uint64_t kReadAheadPerWorker = uint64_t{64} << 20;

// The jobs of a walk: a ring, in the archive's order.
template <typename Job>
struct JobRing {
    explicit JobRing(int slots) : jobs(static_cast<size_t>(slots))
    {
        for (std::unique_ptr<Job>& job : jobs)
            job = std::make_unique<Job>();
    }
    Job& At(uint64_t k) { return *jobs[k % jobs.size()]; }
    bool Full() const { return fetched - turned == jobs.size(); }
    std::vector<std::unique_ptr<Job>> jobs;
    uint64_t fetched = 0;  // jobs filled so far
    uint64_t turned = 0;   // jobs whose turn has come and gone
    uint64_t bytes = 0;    // bytes held by the jobs in flight
};

// What one thread charges at a member's turn for a buffer of `bytes`, as an
// allocation of that size would: on a refusal the workers rest (their
// memory goes back) and the charge is tried again, alone.
bool ChargeTurn(Report& report, MemberCrew* crew, size_t bytes)
{
    MemoryBudget* const budget = report.Budget();
    if (budget == nullptr || budget->Take(bytes))
        return true;
    if (crew != nullptr)
        crew->Rest();
    if (budget->Take(bytes))
        return true;
    return FailMemoryLimit(report, bytes);
}

void GiveBack(Report& report, size_t bytes)
{
    if (report.Budget() != nullptr)
        report.Budget()->Give(bytes);
}

}  // namespace

// The caller's progress function, told how far the member whose turn it is
// has come: by the calling thread's own coder as it goes, or, for a member
// coded on a worker, while the turn waits for it.
struct ProgressHook {
    sv_progress_fn fn = nullptr;
    void* user = nullptr;
    WorkTally own;  // the calling thread's coder tells this one
    uint64_t lastDone = 0;
    const char* lastStage = nullptr;

    void Set(Report& report, sv_progress_fn progress, void* progressUser)
    {
        fn = progress;
        user = progressUser;
        own.News = [](void* self) {
            auto* const hook = static_cast<ProgressHook*>(self);
            hook->Tell(hook->own);
        };
        own.User = this;
        report.SetTally(fn != nullptr ? &own : nullptr);
    }
    // A new member's turn.
    void Start()
    {
        own.Reset();
        lastDone = 0;
        lastStage = nullptr;
    }
    void Tell(const WorkTally& tally)
    {
        const uint64_t done = tally.Done.load(std::memory_order_relaxed);
        const char* const stage = tally.Stage.load(std::memory_order_relaxed);
        if (fn == nullptr || (done == lastDone && stage == lastStage))
            return;
        lastDone = done;
        lastStage = stage;
        fn(user, done, stage);
    }
    // Waits for a member coded on a worker, telling how far it has come.
    void WaitFor(MemberCrew& crew, MemberCrew::Job& job)
    {
        if (fn == nullptr)
            return crew.WaitFor(job);
        crew.WaitFor(job, [&] { Tell(job.Tally); });
    }
};

// ---- Archive: reading ----

struct sv_archive_reader {
    sv_archive_reader(const sv_settings& s, sv_read_at_fn readAt, void* user, uint64_t size)
        : context(s), source{readAt, user}, archiveSize(size), reader(context.report, ReadAt, &source, size)
    {
    }
    struct Source {
        sv_read_at_fn readAt;
        void* user;
    };
    static long ReadAt(void* user, uint64_t offset, uint8_t* buffer, size_t size)
    {
        const auto* const source = static_cast<const Source*>(user);
        return source->readAt(source->user, offset, buffer, size);
    }

    struct Job : MemberCrew::Job {
        bool Alone = false;  // decoded at its turn, on this thread
        uint64_t Held = 0;   // bytes read ahead for it, charged to the budget
    };

    sv_walk Walk(MemberHeader* header);
    void Extract(const MemberHeader& member, sv_write_fn write, void* user);
    sv_walk ExtractAll(sv_pick_fn pick, sv_extract_turn_fn turn, sv_write_fn write, void* user);
    void Fetch(Job& job, const MemberHeader& member);
    void Release(Job& job);
    sv_status Turn(MemberCrew& crew, JobRing<Job>& ring, sv_write_fn write, void* user);

    Context context;
    Source source;
    uint64_t archiveSize;
    ArchiveReader reader;
    MemberHeader current;
    ProgressHook progress;
};

sv_archive_reader* sv_archive_open(const sv_settings* settings, sv_read_at_fn read_at, void* user, uint64_t size,
                                   sv_status* status)
{
    auto* const archive = new (std::nothrow) sv_archive_reader(*settings, read_at, user, size);
    if (archive == nullptr) {
        *status = SV_NO_MEMORY;
        return nullptr;
    }
    if (archive->context.Guard([&] { archive->reader.Open(); }) != SV_OK) {
        *status = archive->context.Status();
        // The status is taken before this, as the report goes with the handle; a caller whose open
        // failed gets the status but no error text.
        delete archive;
        return nullptr;
    }
    *status = SV_OK;
    return archive;
}

sv_walk sv_archive_reader::Walk(MemberHeader* header)
{
    ArchiveReader::Walk walk = ArchiveReader::Walk::kDamaged;
    context.Guard([&] { walk = reader.Next(header); });
    switch (walk) {
    case ArchiveReader::Walk::kMember:
        return SV_WALK_MEMBER;
    case ArchiveReader::Walk::kEnd:
        return SV_WALK_END;
    case ArchiveReader::Walk::kUnfinished:
        return SV_WALK_UNFINISHED;
    case ArchiveReader::Walk::kCutOff:
        return SV_WALK_CUT_OFF;
    case ArchiveReader::Walk::kReadFailed:
        return SV_WALK_READ_FAILED;
    case ArchiveReader::Walk::kDamaged:
        break;
    }
    return SV_WALK_DAMAGED;
}

sv_status sv_archive_skip_damage(sv_archive_reader* reader, uint64_t* resume_at)
{
    // Guard returns whatever the report holds, so the failure that stopped the walk has to go
    // first or it would be returned again.
    reader->context.report.ClearFailure();
    return reader->context.Guard([&] { reader->reader.SkipDamage(resume_at); });
}

sv_walk sv_archive_next(sv_archive_reader* reader, sv_member* member)
{
    const sv_walk walk = reader->Walk(&reader->current);
    ToMember(reader->current, member);
    return walk;
}

sv_status sv_archive_extract(sv_archive_reader* reader, sv_write_fn write, void* user)
{
    reader->context.report.ClearFailure();
    return reader->context.Guard([&] { reader->Extract(reader->current, write, user); });
}

void sv_archive_reader::Extract(const MemberHeader& member, sv_write_fn write, void* user)
{
    Report& report = context.report;
    progress.Start();
    const auto size = static_cast<size_t>(member.FileSize);
    // The buffer of an empty member is noted, as it always was.
    auto* const buffer = static_cast<uint8_t*>(Allocate(report, size, "File"));
    if (buffer == nullptr)
        return;
    if (reader.Extract(member, buffer) && write != nullptr && write(user, buffer, size) != 0)
        report.Fail(Status::kWriteFailed, "write error on the output");
    ::Release(report, buffer, size);
}

sv_walk sv_archive_extract_all(sv_archive_reader* reader, sv_pick_fn pick, sv_extract_turn_fn turn, sv_write_fn write,
                               void* user)
{
    return reader->ExtractAll(pick, turn, write, user);
}

// Reads a picked member's coded bytes and hands it to the crew. Its coded
// bytes and the buffer it decodes into are charged to the budget first, so
// that what is read ahead stays within the limit beside the workers'
// coders; a member that cannot be had now (the budget or the heap refuses,
// a read fails) is left to be decoded alone at its turn, and nothing is
// read ahead past it.
void sv_archive_reader::Fetch(Job& job, const MemberHeader& member)
{
    job.Header = member;
    job.Messages.Clear();
    job.Held = 0;
    job.Alone = true;
    job.Incomplete = false;
    const uint64_t start = member.Offset + static_cast<uint64_t>(member.HeaderSize);
    const uint64_t available = start < archiveSize ? archiveSize - start : 0;
    const uint64_t coded = std::min(static_cast<uint64_t>(member.ArcSize), available);
    const auto size = static_cast<uint64_t>(member.FileSize);
    MemoryBudget* const budget = context.report.Budget();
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
        const long n = source.readAt(source.user, start + got, job.Coded.data() + got, job.Coded.size() - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got < job.Coded.size())
        return;  // a read error: met again, and reported, at its turn
    job.CodedToEnd = start + coded == archiveSize;
    job.Alone = false;
}

// Frees what was read ahead for a member and gives it back to the budget.
void sv_archive_reader::Release(Job& job)
{
    free(job.Data);
    job.Data = nullptr;
    job.Coded.clear();
    job.Coded.shrink_to_fit();
    GiveBack(context.report, job.Held);
    job.Held = 0;
}

// A member's turn: its messages, its bytes, its status, as on one thread.
sv_status sv_archive_reader::Turn(MemberCrew& crew, JobRing<Job>& ring, sv_write_fn write, void* user)
{
    Report& report = context.report;
    report.ClearFailure();
    Job& job = ring.At(ring.turned);
    if (!job.Alone) {
        progress.Start();
        progress.WaitFor(crew, job);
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
        context.Guard([&] { Extract(job.Header, write, user); });
        return context.Status();
    }
    // The buffer of an empty member is noted, as it always was.
    if (job.DataSize == 0)
        report.Notice("Malloc(0)");
    job.Messages.PassOn(report);
    if (job.Outcome != Status::kOk)
        report.Fail(job.Outcome, "%s", job.Failure);
    else if (write != nullptr && write(user, job.Data, job.DataSize) != 0)
        report.Fail(Status::kWriteFailed, "write error on the output");
    return context.Status();
}

sv_walk sv_archive_reader::ExtractAll(sv_pick_fn pick, sv_extract_turn_fn turn, sv_write_fn write, void* user)
{
    const int workers = context.threads;
    MemberCrew crew(context.report, ToBlockSettings(context.settings), 0, workers, false);
    if (progress.fn != nullptr)
        crew.Watch();
    JobRing<Job> ring(workers > 1 ? 2 * workers : 1);
    const uint64_t readAhead = kReadAheadPerWorker * static_cast<uint64_t>(workers);
    sv_walk walk = SV_WALK_MEMBER;
    bool stopped = false;
    while (!stopped) {
        // Picked members ahead, as far as the ring and the read-ahead go,
        // and not past one left to be decoded alone.
        while (walk == SV_WALK_MEMBER && !ring.Full() &&
               (ring.fetched == ring.turned || (ring.bytes < readAhead && !ring.At(ring.fetched - 1).Alone))) {
            MemberHeader member;
            walk = Walk(&member);
            if (walk != SV_WALK_MEMBER)
                break;
            sv_member shown;
            ToMember(member, &shown);
            if (pick(user, &shown) == 0)
                continue;
            Job& job = ring.At(ring.fetched++);
            if (workers > 1) {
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
        sv_member shown;
        ToMember(job.Header, &shown);
        turn(user, &shown, SV_TURN_BEGIN, SV_OK, "");
        const sv_status status = Turn(crew, ring, write, user);
        stopped = turn(user, &shown, SV_TURN_END, status, context.Error()) != 0;
        ring.bytes -= job.Held;
        Release(job);
        ring.turned++;
    }
    // Members read ahead of a stop are left undecoded.
    crew.Rest();
    for (; ring.turned < ring.fetched; ring.turned++)
        Release(ring.At(ring.turned));
    return stopped ? SV_WALK_MEMBER : walk;
}

void sv_archive_reader_set_progress(sv_archive_reader* reader, sv_progress_fn fn, void* user)
{
    reader->progress.Set(reader->context.report, fn, user);
}

const char* sv_archive_error(const sv_archive_reader* reader)
{
    return reader->context.Error();
}

void sv_archive_close(sv_archive_reader* reader)
{
    delete reader;
}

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
    ::Release(report, file->Data, file->Capacity);
    *file = FileBytes{};
}

// Room for `more` bytes after those read: the area doubles, as a file that
// grows while it is read may go on growing. False, with the report failed,
// when the file has grown past what a member holds (its settings were
// checked before it was read).
bool GrowFile(Report& report, const sv_settings& settings, size_t more, FileBytes* file)
{
    const uint64_t size = uint64_t{file->Size} + more;
    if (size > kMaxMemberSize)
        return report.Fail(Status::kTooLarge, "%s", MemberRefusal(size, 0, 0));
    const uint64_t most = std::min<uint64_t>(kMaxMemberSize, static_cast<uint64_t>(MaxBlockLength(settings.method)));
    const auto capacity = static_cast<size_t>(std::min(std::max(size, 2 * uint64_t{file->Capacity}), most));
    auto* const data = static_cast<uint8_t*>(Allocate(report, capacity, "File"));
    if (data == nullptr)
        return false;
    memcpy(data, file->Data, file->Size);
    ::Release(report, file->Data, file->Capacity);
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
bool ReadRest(Report& report, const sv_settings& settings, sv_read_fn read, void* user, FileBytes* file)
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
        else if (full && (kept = GrowFile(report, settings, static_cast<size_t>(got), file)))
            memcpy(file->Data + file->Size, probe, static_cast<size_t>(got));
        if (!kept) {
            ReleaseFile(report, file);
            return false;
        }
        file->Size += static_cast<size_t>(got);
    }
}

}  // namespace

// ---- Archive: writing ----

struct sv_archive_writer {
    sv_archive_writer(const sv_settings& s, sv_write_at_fn writeAtFn, void* writeUser, uint64_t endAt)
        : context(s), writeAt(writeAtFn), user(writeUser), end(endAt), delta(s.delta), coder(context.report)
    {
    }
    bool WriteAt(uint64_t offset, const void* data, size_t size)
    {
        return size == 0 || writeAt(user, offset, data, size) == 0;
    }
    static bool DataSink(void* self, const uint8_t* data, size_t size)
    {
        auto* const writer = static_cast<sv_archive_writer*>(self);
        const bool written = writer->WriteAt(writer->dataAt, data, size);
        writer->dataAt += size;
        return written;
    }

    // An item of sv_archive_add_all, from the call of `next` to its turn.
    struct Job : MemberCrew::Job {
        enum class State { kPassOver, kRefused, kReadFailed, kAlone, kCoded };
        State Now = State::kAlone;
        sv_add_item Item{};
        uint64_t Held = 0;  // bytes read ahead for it, charged to the budget
    };

    // A distance chosen on the first member stands for every later one.
    void ChooseDelta(const uint8_t* data, size_t size) { delta = ::ChooseDelta(delta, data, size); }
    bool StartMember(MemberHeader& header, size_t size, std::vector<uint8_t>& bytes);
    sv_status EndMember(MemberHeader& header, std::vector<uint8_t>& bytes);
    sv_status Add(MemberHeader& header, uint8_t* data, size_t size);
    sv_status AddFile(const char* name, size_t nameSize, sv_read_fn read, void* readUser, uint64_t size,
                      sv_member* member);
    sv_status AddAll(sv_next_item_fn next, sv_add_turn_fn turn, void* caller);
    void Prepare(Job& job, int workers, std::unique_ptr<MemberCrew>& crew);
    sv_status Turn(MemberCrew* crew, Job& job, uint64_t heldAhead);
    void Release(Job& job);
    sv_status WriteCoded(Job& job);

    Context context;
    sv_write_at_fn writeAt;
    void* user;
    uint64_t end;
    uint64_t dataAt = 0;
    int delta;
    BlockEncoder coder;
    MemberHeader current;  // the member last added, for its name
    ProgressHook progress;
};

sv_archive_writer* sv_archive_writer_new(const sv_settings* settings, sv_write_at_fn write_at, void* user, uint64_t end)
{
    return new (std::nothrow) sv_archive_writer(*settings, write_at, user, end);
}

// The magic (for a new archive), then the member's provisional header:
// a member cut off before its final header shows HeaderSize 0.
bool sv_archive_writer::StartMember(MemberHeader& header, size_t size, std::vector<uint8_t>& bytes)
{
    Report& report = context.report;
    if (end == 0) {
        if (!WriteAt(0, "SAr0", 4))
            return report.Fail(Status::kWriteFailed, "write error on the archive");
        end = 4;
    }
    bytes.resize(kHeaderFixedSize + header.Name.size());
    header.Offset = end;
    header.HeaderSize = static_cast<int>(bytes.size());
    header.FileSize = static_cast<int64_t>(size);
    header.Algo = MemberMethod(context.settings.method, size);
    header.Delta = delta;
    PutHeader(header, true, bytes.data());
    if (!WriteAt(end, bytes.data(), bytes.size()))
        return report.Fail(Status::kWriteFailed, "write error on the archive");
    dataAt = end + bytes.size();
    return true;
}

// The final header in place, once the data is written.
sv_status sv_archive_writer::EndMember(MemberHeader& header, std::vector<uint8_t>& bytes)
{
    Report& report = context.report;
    header.ArcSize = static_cast<int64_t>(dataAt - end - bytes.size());
    if (static_cast<uint64_t>(header.ArcSize) > kMaxMemberSize)
        return report.Fail(Status::kTooLarge, "coded data too large"), context.Status();
    PutHeader(header, false, bytes.data());
    if (!WriteAt(end, bytes.data(), bytes.size()))
        return report.Fail(Status::kWriteFailed, "write error on the archive"), context.Status();
    end = dataAt;
    return SV_OK;
}

sv_status sv_archive_writer::Add(MemberHeader& header, uint8_t* data, size_t size)
{
    Report& report = context.report;
    ChooseDelta(data, size);
    std::vector<uint8_t> bytes;
    if (!StartMember(header, size, bytes))
        return context.Status();
    progress.Start();
    BitWriter out(DataSink, this);
    if (!EncodeMember(coder, out, data, size, ToBlockSettings(context.settings), delta, &header))
        return context.Status();
    out.Flush();
    if (out.Failed())
        return report.Fail(out.OutOfMemory() ? Status::kNoMemory : Status::kWriteFailed, "write error on the archive"),
               context.Status();
    return EndMember(header, bytes);
}

sv_status sv_archive_add(sv_archive_writer* writer, const char* name, size_t name_size, sv_read_fn read,
                         void* read_user, uint64_t size, sv_member* member)
{
    writer->context.report.ClearFailure();
    sv_status status = SV_OK;
    const sv_status guarded =
        writer->context.Guard([&] { status = writer->AddFile(name, name_size, read, read_user, size, member); });
    return guarded != SV_OK ? guarded : status;
}

sv_status sv_archive_writer::AddFile(const char* name, size_t name_size, sv_read_fn read, void* read_user,
                                     uint64_t size, sv_member* member)
{
    Report& report = context.report;
    sv_settings settings = context.settings;
    settings.delta = delta;
    if (!CheckMember(report, settings, size, name_size))
        return context.Status();
    FileBytes file;
    if (!StartFile(report, size, &file) || !ReadRest(report, settings, read, read_user, &file))
        return context.Status();
    // The buffer of an empty file is noted, as it always was.
    if (file.Size == 0)
        report.Notice("Malloc(0)");
    MemberHeader header;
    header.Name.assign(name, name_size);
    const sv_status status = Add(header, file.Data, file.Size);
    if (status == SV_OK && member != nullptr) {
        current = header;
        ToMember(current, member);
    }
    ReleaseFile(report, &file);
    return status;
}

sv_status sv_archive_add_all(sv_archive_writer* writer, sv_next_item_fn next, sv_add_turn_fn turn, void* user)
{
    return writer->AddAll(next, turn, user);
}

// Checks an item and reads it ahead for the crew. Checks and reads that
// fail are reported at the item's turn; on one thread, or when the heap
// refuses its buffer, the item is added at its turn, as by sv_archive_add.
void sv_archive_writer::Prepare(Job& job, int workers, std::unique_ptr<MemberCrew>& crew)
{
    const sv_add_item& item = job.Item;
    job.Header = MemberHeader{};
    job.Header.Name.assign(item.name, item.name_size);
    job.Messages.Clear();
    job.Held = 0;
    job.Now = Job::State::kAlone;
    if (item.read == nullptr) {
        job.Now = Job::State::kPassOver;
        return;
    }
    if (workers < 2)
        return;
    sv_settings settings = context.settings;
    settings.delta = delta;
    // Read ahead into an area charged to the budget, beside the workers'
    // coders: a file that does not fit now is added alone at its turn, and
    // nothing is read ahead past it. A failure is said at the file's turn.
    Report check;
    check.SetBudget(context.report.Budget());
    FileBytes file;
    const bool fits = CheckMember(check, settings, item.size, item.name_size);
    if (fits && !StartFile(check, item.size, &file))
        return;
    if (!fits || !ReadRest(check, settings, item.read, item.read_user, &file)) {
        job.Now = check.GetStatus() == Status::kReadFailed ? Job::State::kReadFailed : Job::State::kRefused;
        job.Outcome = check.GetStatus();
        snprintf(job.Failure, sizeof job.Failure, "%s", check.FailureText());
        return;
    }
    job.Data = file.Data;
    job.DataSize = file.Size;
    job.Held = file.Capacity;
    ChooseDelta(job.Data, job.DataSize);
    if (crew == nullptr) {
        crew = std::make_unique<MemberCrew>(context.report, ToBlockSettings(context.settings), delta, workers, true);
        if (progress.fn != nullptr)
            crew->Watch();
    }
    job.Now = Job::State::kCoded;
    crew->Submit(job);
}

// The data coded ahead, written as Add writes it: the provisional header,
// the coder's messages, the data, the final header.
sv_status sv_archive_writer::WriteCoded(Job& job)
{
    Report& report = context.report;
    std::vector<uint8_t> bytes;
    if (!StartMember(job.Header, job.DataSize, bytes))
        return context.Status();
    job.Messages.PassOn(report);
    if (job.Outcome != Status::kOk)
        return report.Fail(job.Outcome, "%s", job.Failure), context.Status();
    const size_t size = job.Bits.WholeBytes();
    if (!WriteAt(dataAt, job.Bits.Data(), size))
        return report.Fail(Status::kWriteFailed, "write error on the archive"), context.Status();
    dataAt += size;
    return EndMember(job.Header, bytes);
}

// An item's turn: what sv_archive_add would say and do for it. `heldAhead`:
// the bytes read ahead for the items after it.
sv_status sv_archive_writer::Turn(MemberCrew* crew, Job& job, uint64_t heldAhead)
{
    Report& report = context.report;
    report.ClearFailure();
    const sv_add_item& item = job.Item;
    switch (job.Now) {
    case Job::State::kPassOver:
        return SV_OK;
    case Job::State::kRefused:
        return report.Fail(job.Outcome, "%s", job.Failure), context.Status();
    case Job::State::kAlone: {
        if (crew != nullptr)
            crew->Rest();
        sv_member ignored;
        return AddFile(job.Header.Name.data(), job.Header.Name.size(), item.read, item.read_user, item.size, &ignored);
    }
    case Job::State::kReadFailed: {
        // Charged as on one thread: the area it was to be read into.
        const auto charge = static_cast<size_t>(std::max<uint64_t>(item.size, 1));
        if (ChargeTurn(report, crew, charge)) {
            report.Fail(Status::kReadFailed, "couldn't read file");
            GiveBack(report, charge);
        }
        return context.Status();
    }
    case Job::State::kCoded:
        break;
    }
    progress.Start();
    progress.WaitFor(*crew, job);
    // The buffer of an empty file is noted, as it always was.
    if (job.DataSize == 0)
        report.Notice("Malloc(0)");
    sv_status status;
    if (job.Outcome == Status::kMemoryLimit) {
        // Its coder met the limit beside the others: coded again alone, with
        // the budget of one thread; the files read ahead of it are held
        // meanwhile, but not counted.
        crew->Rest();
        GiveBack(report, heldAhead);
        MemberHeader header;
        header.Name = job.Header.Name;
        status = Add(header, job.Data, job.DataSize);
        job.Header = header;
        if (report.Budget() != nullptr)
            report.Budget()->TakeBack(heldAhead);
    } else {
        status = WriteCoded(job);
    }
    if (status == SV_OK)
        current = job.Header;
    return status;
}

// Frees what was read ahead for an item and gives it back to the budget.
void sv_archive_writer::Release(Job& job)
{
    free(job.Data);
    job.Data = nullptr;
    GiveBack(context.report, job.Held);
    job.Held = 0;
}

sv_status sv_archive_writer::AddAll(sv_next_item_fn next, sv_add_turn_fn turn, void* caller)
{
    const int workers = context.threads;
    std::unique_ptr<MemberCrew> crew;
    JobRing<Job> ring(workers > 1 ? 2 * workers : 1);
    const uint64_t readAhead = kReadAheadPerWorker * static_cast<uint64_t>(workers);
    bool more = true;
    bool stopped = false;
    while (!stopped) {
        // Items ahead, as far as the ring and the read-ahead go, and not
        // past one left to be added alone.
        while (more && !ring.Full() &&
               (ring.fetched == ring.turned ||
                (ring.bytes < readAhead && ring.At(ring.fetched - 1).Now != Job::State::kAlone))) {
            Job& job = ring.At(ring.fetched);
            job.Item = sv_add_item{};
            if (next(caller, ring.fetched, &job.Item) == 0) {
                more = false;
                break;
            }
            ring.fetched++;
            context.Guard([&] { Prepare(job, workers, crew); });
            ring.bytes += job.Held;
        }
        if (ring.turned == ring.fetched)
            break;
        const uint64_t index = ring.turned;
        Job& job = ring.At(index);
        turn(caller, index, SV_TURN_BEGIN, SV_OK, "", nullptr);
        sv_status status = SV_OK;
        const sv_status guarded = context.Guard([&] { status = Turn(crew.get(), job, ring.bytes - job.Held); });
        if (guarded != SV_OK)
            status = guarded;
        sv_member member;
        if (status == SV_OK && job.Now != Job::State::kPassOver)
            ToMember(current, &member);
        const bool added = status == SV_OK && job.Now != Job::State::kPassOver;
        stopped = turn(caller, index, SV_TURN_END, status, status == SV_OK ? "" : context.Error(),
                       added ? &member : nullptr) != 0;
        ring.bytes -= job.Held;
        Release(job);
        ring.turned++;
    }
    if (crew != nullptr)
        crew->Rest();
    for (; ring.turned < ring.fetched; ring.turned++)
        Release(ring.At(ring.turned));
    return SV_OK;
}

void sv_archive_writer_set_progress(sv_archive_writer* writer, sv_progress_fn fn, void* user)
{
    writer->progress.Set(writer->context.report, fn, user);
}

uint64_t sv_archive_end(const sv_archive_writer* writer)
{
    return writer->end;
}

const char* sv_archive_writer_error(const sv_archive_writer* writer)
{
    return writer->context.Error();
}

void sv_archive_writer_free(sv_archive_writer* writer)
{
    delete writer;
}
