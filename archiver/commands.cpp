// The archiver's commands: adding members, and the walks that delete, list,
// test and extract them. The coding is the library's; the file handling
// (locks, temporary files, safe extraction, checks before a change) lives
// in its own modules.
//
// Adding refuses a file before anything of it is written when the member
// could not be read back (see sv_member_refusal), and it never adds the
// archive to itself.

#include "archiver/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archiver/archive_files.h"
#include "archiver/change_point.h"
#include "archiver/extraction.h"
#include "archiver/files_to_add.h"
#include "archiver/member_names.h"
#include "cli/messages.h"
#include "cli/progress.h"
#include "files/atomic_output.h"
#include "files/whole_file.h"

namespace {

enum class AddResult {
    kAdded,
    kSkipped,      // a message says why; nothing of the file stays in the archive
    kPassedOver,   // skipped with a message, met in a folder and not storable: no failure
    kWriteFailed,  // the archive is cut back to where the member began; adding ends
};

// The archive being written, for the members to add.
struct Output {
    int Fd;
    sorvanne::ArchiveWriter Writer;
    const char* NewArchive;  // c: the path its temporary file will replace; a: null
};

sv_settings WithMessages(sv_settings settings)
{
    settings.message = PrintLibraryMessage;
    settings.message_user = nullptr;
    return settings;
}

// After the echoed name, on the standard error stream.
AddResult Skip(const char* reason, const char* path)
{
    ClearProgress();
    fflush(stdout);
    fprintf(stderr, "%s \"%s\", skipping\n", reason, Shown(path).c_str());
    return AddResult::kSkipped;
}

// The archive being written, which must not swallow itself.
bool IsOutputFile(int outputFd, const struct stat& file)
{
    struct stat output;
    return fstat(outputFd, &output) == 0 && output.st_dev == file.st_dev && output.st_ino == file.st_ino;
}

// Removes what was written of a member from `start` on, so that the archive
// ends with its last complete member. A device or a FIFO keeps what it got:
// false then.
bool CutBack(int fd, uint64_t start, const std::string& name)
{
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    if (ftruncate(fd, static_cast<off_t>(start)) != 0)
        FatalError("Couldn't remove the unfinished member \"%s\" (%s)", name.c_str(), strerror(errno));
    return true;
}

// A new archive (c) is a temporary file that goes as a whole: the file at
// its name was never touched. An archive added to is cut back.
AddResult WriteFailure(const Output& out, uint64_t start, const std::string& name)
{
    const std::string reason = LastIoReason();
    if (!CutBack(out.Fd, start, name))
        Error("Couldn't write member \"%s\" (%s)", name.c_str(), reason.c_str());
    else if (out.NewArchive != nullptr)
        Error("Couldn't write member \"%s\" (%s), %s", name.c_str(), reason.c_str(),
              NewArchiveState(out.NewArchive, PlaceStep::kWrite).c_str());
    else
        Error("Couldn't write member \"%s\" (%s), archive cut back to %llu bytes", name.c_str(), reason.c_str(),
              static_cast<unsigned long long>(start));
    return AddResult::kWriteFailed;
}

// What the progress line counts while adding: the bytes of the file at its
// turn that its coder has worked through, as the library tells. STORE has
// no coder to speak of: there the bytes read count, but never past the end
// of the file at its turn, as later files are read ahead for the other
// threads.
struct AddProgress {
    bool CountReads = false;  // STORE
    uint64_t Read = 0;
    uint64_t Start = 0;  // where the file at its turn starts in the whole
    uint64_t Cap = 0;    // and where it ends
};

// A member this large spends seconds in each stage of BWT, which tells
// nothing between them: its stages show at once.
constexpr uint64_t kLastingStage = uint64_t{8} << 20;

// The library's progress function while adding.
void ShowAddProgress(void* user, uint64_t done, const char* stage)
{
    const auto* const progress = static_cast<const AddProgress*>(user);
    SetProgressStage(stage, progress->Cap - progress->Start >= kLastingStage);
    SetProgressDone(progress->Start + done);
}

struct AddTally {
    int Added = 0;
    bool Failed = false;       // some file was not added
    bool WriteFailed = false;  // and the adding stopped there
};

// A file of the list, from its opening to its turn.
struct AddingFile {
    const char* Path = nullptr;
    const char* Name = nullptr;  // as stored; null for one the list refuses
    int Fd = -1;
    const char* Skip = nullptr;  // why it is not added, decided here
    bool SkipFails = true;       // and whether that fails the run
    uint64_t Size = 0;
    AddProgress* Progress = nullptr;
};

// The library's read callback for a file being added. A read that fails
// midway is told apart from the end of the file: the member is dropped.
long ReadFileToAdd(void* user, void* buffer, size_t capacity)
{
    auto* const file = static_cast<AddingFile*>(user);
    for (;;) {
        const ssize_t got = read(file->Fd, buffer, capacity);
        if (got >= 0) {
            AddProgress& progress = *file->Progress;
            progress.Read += static_cast<uint64_t>(got);
            if (progress.CountReads)
                SetProgressDone(std::min(progress.Read, progress.Cap));
            return static_cast<long>(got);
        }
        if (errno != EINTR)
            return -1;
    }
}

// The adding of the files named, in order; the library codes them ahead
// on its threads and tells each file's turn.
struct AddRun {
    Output& Out;
    const ArchiverJob& Job;
    std::vector<FileToAdd> Listed;
    std::vector<AddingFile> Files;
    AddTally Tally;
    AddProgress Progress;
};

// Opens file number `index` of the list; a file this program refuses (one
// the list refuses, not a plain file, too large for a member, the archive
// itself) is passed over, and its turn says why.
int NextFile(void* user, uint64_t index, sv_add_item* item)
{
    auto* const run = static_cast<AddRun*>(user);
    if (index >= run->Files.size())
        return 0;
    const FileToAdd& listed = run->Listed[index];
    AddingFile& file = run->Files[index];
    file.Path = listed.Path.c_str();
    if (listed.SkipReason != nullptr) {
        file.Skip = listed.SkipReason;
        file.SkipFails = listed.SkipFails;
        return 1;
    }
    file.Name = StrippedName(file.Path);
    const char* const name = file.Name;
    struct stat status;
    switch (OpenPlainFile(file.Path, &file.Fd, &status)) {
    case ReadStatus::kRead:
        break;
    case ReadStatus::kNotPlainFile:
        file.Skip = "not a plain file";
        return 1;
    default:
        file.Skip = "couldn't open file";
        return 1;
    }
    const auto size = static_cast<uint64_t>(status.st_size);
    file.Skip = sv_member_refusal(&run->Job.Settings, size, strlen(name));
    if (file.Skip == nullptr && IsOutputFile(run->Out.Fd, status))
        file.Skip = "the archive itself";
    file.Size = size;
    file.Progress = &run->Progress;
    if (file.Skip == nullptr)
        *item = sv_add_item{name, strlen(name), size, ReadFileToAdd, &file};
    return 1;
}

// What became of a file: anything that went wrong leaves the archive
// ending with its last complete member.
AddResult AddOutcome(const AddRun& run, const AddingFile& file, sv_status status, const char* error)
{
    if (file.Skip != nullptr) {
        Skip(file.Skip, file.Path);
        return file.SkipFails ? AddResult::kSkipped : AddResult::kPassedOver;
    }
    const std::string shownName = Shown(file.Name);
    const uint64_t start = sv_archive_end(run.Out.Writer.get());
    switch (status) {
    case SV_OK:
        return AddResult::kAdded;
    case SV_READ_FAILED:
        return Skip("couldn't read file", file.Path);
    case SV_WRITE_FAILED:
        return WriteFailure(run.Out, start, shownName);
    case SV_TOO_LARGE:
        CutBack(run.Out.Fd, start, shownName);
        return Skip(error, file.Path);
    default:
        // The memory limit, or the heap: this member goes, the others may fit.
        CutBack(run.Out.Fd, start, shownName);
        Error("%s", error);
        return AddResult::kSkipped;
    }
}

// A file is read to its end, whatever its size was when it was opened; one
// whose size changed meanwhile (a log being written) is stored as read,
// with a warning. A file whose size stays what it said, 0 for /proc's, is
// stored as read without a word.
void WarnOfChangedSize(const AddingFile& file, const sv_member& member)
{
    struct stat status;
    if (fstat(file.Fd, &status) != 0 || static_cast<uint64_t>(status.st_size) == file.Size)
        return;
    Warning("Size of \"%s\" changed while it was read (%llu bytes, now %llu); %llu bytes stored",
            Shown(file.Path).c_str(), static_cast<unsigned long long>(file.Size),
            static_cast<unsigned long long>(status.st_size), static_cast<unsigned long long>(member.file_size));
}

// Echoes each file name at its turn, then says what became of it; stops
// after a failed write, since the disk will take no more.
int FileTurn(void* user, uint64_t index, sv_turn turn, sv_status status, const char* error, const sv_member* member)
{
    auto* const run = static_cast<AddRun*>(user);
    AddingFile& file = run->Files[index];
    if (turn == SV_TURN_BEGIN) {
        ClearProgress();
        printf("%s\n", Shown(file.Path).c_str());
        SetProgressName(Shown(file.Path) + " (" + std::to_string(index + 1) + "/" +
                        std::to_string(run->Files.size()) + ")");
        AddProgress& progress = run->Progress;
        progress.Start = progress.Cap;
        progress.Cap += file.Size;
        SetProgressDone(progress.CountReads ? std::min(progress.Read, progress.Cap) : progress.Start);
        if (file.Name != nullptr)
            StoredName(file.Path);  // says what it drops, at the file's turn
        return 0;
    }
    if (member != nullptr)
        WarnOfChangedSize(file, *member);
    if (file.Fd >= 0)
        close(file.Fd);
    file.Fd = -1;
    SetProgressStage(nullptr, false);
    const AddResult result = AddOutcome(*run, file, status, error);
    // BWT takes files up to 32 MiB; the library codes a larger one with LZH.
    if (member != nullptr && member->method != run->Job.Settings.method)
        Warning("\"%s\" is larger than BWT takes (32 MiB): coded with %s", Shown(file.Path).c_str(),
                sv_method_name(member->method));
    run->Tally.Added += result == AddResult::kAdded;
    run->Tally.Failed = run->Tally.Failed || (result != AddResult::kAdded && result != AddResult::kPassedOver);
    run->Tally.WriteFailed = result == AddResult::kWriteFailed;
    return run->Tally.WriteFailed ? 1 : 0;
}

AddTally AddAll(Output& out, const ArchiverJob& job)
{
    AddRun run{out, job, FilesToAdd(job, out.Fd), {}, {}, {}};
    run.Files.resize(run.Listed.size());
    uint64_t total = 0;
    for (const FileToAdd& listed : run.Listed) {
        struct stat status;
        if (listed.SkipReason == nullptr && stat(listed.Path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            total += static_cast<uint64_t>(status.st_size);
    }
    StartProgress(job.Program.Progress, job.Settings.verbose, total);
    SetProgressName(Shown(job.ArchivePath));
    run.Progress.CountReads = job.Settings.method == SV_STORE;
    if (ProgressOn())
        sv_archive_writer_set_progress(out.Writer.get(), ShowAddProgress, &run.Progress);
    if (sv_archive_add_all(out.Writer.get(), NextFile, FileTurn, &run) != SV_OK)
        FatalError("%s", sv_archive_writer_error(out.Writer.get()));
    EndProgress();
    // Files opened ahead of a stop.
    for (const AddingFile& file : run.Files) {
        if (file.Fd >= 0)
            close(file.Fd);
    }
    return run.Tally;
}

int NotAnArchive(const char* path)
{
    fprintf(stderr, "missing or corrupt archive \"%s\"", Shown(path).c_str());
    return 1;
}

sorvanne::ArchiveWriter NewWriter(const ArchiverJob& job, int* fd, uint64_t end)
{
    const sv_settings settings = WithMessages(job.Settings);
    sorvanne::ArchiveWriter writer(sv_archive_writer_new(&settings, WriteArchiveAt, fd, end));
    if (writer == nullptr)
        FatalError("Malloc(%d): malloc() = NULL", static_cast<int>(sizeof(sv_settings)));
    return writer;
}

// The patterns of a command that reads the archive, and which of them have
// matched a member.
class Selection {
public:
    explicit Selection(const ArchiverJob& job)
        : patterns_(job.Args), count_(job.ArgCount), matched_(static_cast<size_t>(job.ArgCount))
    {
    }

    // True when there are no patterns or any of them matches the member.
    // Every pattern is tried, so that each one that matches is noted.
    bool Picks(const sv_member& member)
    {
        const std::string name = MatchedName(member);
        bool picked = count_ == 0;
        for (int i = 0; i < count_; i++) {
            if (Match(name.c_str(), patterns_[i])) {
                matched_[static_cast<size_t>(i)] = true;
                picked = true;
            }
        }
        return picked;
    }

    // An error line for each pattern that matched nothing; false if any.
    bool AllMatched() const
    {
        bool all = true;
        for (int i = 0; i < count_; i++) {
            if (!matched_[static_cast<size_t>(i)]) {
                Error("No member matches \"%s\"", Shown(patterns_[i]).c_str());
                all = false;
            }
        }
        return all;
    }

private:
    const char* const* patterns_;
    int count_;
    std::vector<bool> matched_;
};

// ---- Deleting ----

[[noreturn]] void AbandonDelete(const char* path, const std::string& why)
{
    FatalError("DeleteFiles(): %s, archive \"%s\" left unchanged", why.c_str(), Shown(path).c_str());
}

// Appends `size` bytes to the copy; the copy is removed on the way out.
void WriteCopy(int copyFd, const char* data, size_t size, const char* path)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t put = write(copyFd, data + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            AbandonDelete(path, std::string("couldn't write the copy (") + strerror(put < 0 ? errno : ENOSPC) + ")");
        done += static_cast<size_t>(put);
    }
}

// Copies `size` bytes at `offset` of the archive to the end of the copy.
// The system has always noted the buffer of an empty member's data, at
// verbose level 2.
void CopyBytes(const OpenedArchive& archive, uint64_t offset, size_t size, int copyFd, const ArchiverJob& job)
{
    const char* const path = job.ArchivePath;
    if (size == 0 && job.Settings.verbose >= 2)
        Warning("Malloc(0)");
    std::vector<char> buffer(size);
    int fd = archive.Fd;
    const long got = ReadArchiveAt(&fd, offset, buffer.data(), size);
    if (got < 0)
        ArchiveReadFailed(path, "DeleteFiles()");
    if (got != static_cast<long>(size))
        AbandonDelete(path, "archive member cut off");
    WriteCopy(copyFd, buffer.data(), size, path);
}

// Walks the members up to `end`: copies those no pattern selects (when
// there is a copy), and notes the names of the others.
std::vector<std::string> CopyKeptMembers(OpenedArchive& archive, uint64_t end, const ArchiverJob& job,
                                         Selection& selection, int copyFd)
{
    std::vector<std::string> deleted;
    sv_member m{};
    while (sv_archive_next(archive.Reader.get(), &m) == SV_WALK_MEMBER && m.offset < end) {
        if (selection.Picks(m)) {
            deleted.push_back(ShownName(m));
        } else if (copyFd >= 0) {
            CopyBytes(archive, m.offset, m.header_size, copyFd, job);
            CopyBytes(archive, m.offset + m.header_size, m.arc_size, copyFd, job);
        }
    }
    return deleted;
}

// ---- Reading ----

// What a walk does with each selected member.
enum class WalkMode { kTest, kExtract, kPrint };

// A test, an extraction or a print: the library decodes the selected
// members ahead on its threads, and tells each one's turn in the archive's
// order.
struct WalkRun {
    const ArchiverJob& Job;
    WalkMode Mode;
    Selection Picked;
    int ArchiveFd;
    const sv_member* Current = nullptr;
    std::string Fatal;         // the failure that ends the run
    bool ReadFailed = false;   // and that was a read error on the archive
    uint64_t PickedCount = 0;  // members the walk picks, for the progress line
    uint64_t Place = 0;
    uint64_t Finished = 0;  // their bytes whose turn has ended
};

// The library's progress function while decoding.
void ShowWalkProgress(void* user, uint64_t done, const char* stage)
{
    const auto* const run = static_cast<const WalkRun*>(user);
    SetProgressStage(stage, run->Current->file_size >= kLastingStage);
    SetProgressDone(run->Finished + done);
}

int PickMember(void* user, const sv_member* member)
{
    auto* const run = static_cast<WalkRun*>(user);
    return run->Picked.Picks(*member) ? 1 : 0;
}

// The library's write callback for a checked member: it is written under
// its stored name, or refused with an error line (the run goes on).
int WriteExtracted(void* user, const void* data, size_t size)
{
    const auto* const run = static_cast<const WalkRun*>(user);
    WriteMember(*run->Current, static_cast<const uint8_t*>(data), size, run->ArchiveFd);
    return 0;
}

// p: the checked member's bytes on the standard output. A failed write is
// fatal, as for any output of data.
int WritePrinted(void*, const void* data, size_t size)
{
    if (!WriteAll(STDOUT_FILENO, data, size))
        FatalError("Couldn't write to the standard output (%s)", strerror(errno));
    return 0;
}

// Prints the member's name (but for p, whose output is the bytes), then
// what became of it: a member that fails its check ends the run; one that
// would take more memory than the limit is reported and the run goes on.
int MemberTurn(void* user, const sv_member* member, sv_turn turn, sv_status status, const char* error)
{
    auto* const run = static_cast<WalkRun*>(user);
    if (turn == SV_TURN_BEGIN) {
        ClearProgress();
        if (run->Mode != WalkMode::kPrint)
            printf("%s\n", ShownName(*member).c_str());
        SetProgressName(ShownName(*member) + " (" + std::to_string(++run->Place) + "/" +
                        std::to_string(run->PickedCount) + ")");
        run->Current = member;
        return 0;
    }
    run->Finished += member->file_size;
    SetProgressStage(nullptr, false);
    SetProgressDone(run->Finished);
    if (status == SV_MEMORY_LIMIT) {
        Error("%s", error);
    } else if (status != SV_OK) {
        run->Fatal = error;
        run->ReadFailed = status == SV_READ_FAILED;
        return 1;
    }
    return 0;
}

// The members a walk will pick, and their bytes: what the progress line
// counts. Only headers are read, and only when the line may be shown.
uint64_t CountPicked(const OpenedArchive& archive, const ArchiverJob& job, uint64_t* picked)
{
    uint64_t bytes = 0;
    if (!job.Program.Progress || !isatty(STDERR_FILENO))
        return 0;
    sv_settings settings;
    sv_settings_init(&settings);
    int fd = archive.Fd;
    sv_status status;
    sorvanne::ArchiveReader reader(sv_archive_open(&settings, ReadArchiveAt, &fd, archive.Size, &status));
    if (reader == nullptr)
        return 0;
    Selection selection(job);
    sv_member m{};
    sv_walk walk;
    uint64_t resume = 0;
    do {
        while ((walk = sv_archive_next(reader.get(), &m)) == SV_WALK_MEMBER) {
            if (selection.Picks(m)) {
                ++*picked;
                bytes += m.file_size;
            }
        }
    } while ((walk == SV_WALK_DAMAGED || walk == SV_WALK_CUT_OFF) &&
             sv_archive_skip_damage(reader.get(), &resume) == SV_OK && resume < archive.Size);
    return bytes;
}

sv_write_fn WriterFor(WalkMode mode)
{
    switch (mode) {
    case WalkMode::kExtract:
        return WriteExtracted;
    case WalkMode::kPrint:
        return WritePrinted;
    case WalkMode::kTest:
        break;
    }
    return nullptr;
}

// Prints the name of each selected member, then tests, extracts or prints
// it; a damaged header is passed over to the next intact one.
int WalkSelected(const ArchiverJob& job, WalkMode mode)
{
    LockArchive(job.ArchivePath, LockMode::kShared);
    OpenedArchive archive;
    if (!OpenArchiveFile(job.ArchivePath, WithMessages(job.Settings), false, &archive))
        return NotAnArchive(job.ArchivePath);
    WalkRun run{job, mode, Selection(job), archive.Fd, nullptr, {}, false, 0, 0, 0};
    StartProgress(job.Program.Progress, job.Settings.verbose, CountPicked(archive, job, &run.PickedCount));
    if (ProgressOn())
        sv_archive_reader_set_progress(archive.Reader.get(), ShowWalkProgress, &run);
    if (mode == WalkMode::kPrint)
        fflush(stdout);
    for (;;) {
        const sv_walk walk =
            sv_archive_extract_all(archive.Reader.get(), PickMember, MemberTurn, WriterFor(mode), &run);
        // The members extracted so far are put in place before anything
        // can end the run.
        PlaceReplacements();
        if (!run.Fatal.empty())
            break;
        sv_member stop{};  // the walk stays where it stopped
        sv_archive_next(archive.Reader.get(), &stop);
        if (!GoOnPastDamage(&archive, job.ArchivePath, walk, stop.offset))
            break;
    }
    EndProgress();
    if (run.ReadFailed)
        ArchiveReadFailed(job.ArchivePath);
    if (!run.Fatal.empty())
        FatalError("%s", run.Fatal.c_str());
    CloseArchiveFile(&archive);
    UnlockArchive();
    return run.Picked.AllMatched() ? 0 : 1;
}

// ---- Listing ----

struct ListSums {
    double Count;
    double Size;
    double Crunched;
    double Ratio;
    double BPB;
};

// An empty file has no ratio; it counts as 0 rather than a division by zero.
double RatioOf(double size, double crunched)
{
    return size > 0 ? (size - crunched) * 100 / size : 0.0;
}

double BitsPerByte(double size, double crunched)
{
    return size > 0 ? crunched * 8 / size : 0.0;
}

void ListMember(const sv_member& m, ListSums* sums)
{
    const double u = m.file_size;
    const double v = m.arc_size;
    const double ratio = RatioOf(u, v);
    const double bpb = BitsPerByte(u, v);
    const char* const name = sv_method_name(m.method);
    printf("%8.0f %8.0f %-5.5s %1d %4.1f%% %5.3f %08X %s\n", u, v, name != nullptr ? name : "?", m.delta, ratio, bpb,
           m.crc, ShownName(m).c_str());
    sums->Count += 1;
    sums->Size += u;
    sums->Crunched += v;
    sums->Ratio += ratio;
    sums->BPB += bpb;
}

void ListSummary(const ListSums& sums)
{
    const char* const line = "%8.0f %8.0f %-5.5s %-1.1s %4.1f%% %5.3f %-8.8s %s\n";
    printf("-------- -------- ----- - ----- ----- -------- ----------------\n");
    printf(line, sums.Size / sums.Count, sums.Crunched / sums.Count, "-----", "-", sums.Ratio / sums.Count,
           sums.BPB / sums.Count, "--------", "mean");
    printf(line, sums.Size, sums.Crunched, "-----", "-", RatioOf(sums.Size, sums.Crunched),
           BitsPerByte(sums.Size, sums.Crunched), "--------", "total");
}

}  // namespace

// The new archive replaces a file of that name only when it holds at least
// one of the files; a run that added none leaves that file as it was.
int CreateArchive(const ArchiverJob& job)
{
    LockArchive(job.ArchivePath, LockMode::kExclusive);
    Output out{OpenNewArchive(job.ArchivePath), nullptr, job.ArchivePath};
    out.Writer = NewWriter(job, &out.Fd, 0);
    const AddTally tally = AddAll(out, job);
    out.Writer.reset();
    const bool keep = tally.Added > 0 && !tally.WriteFailed;
    const PlaceResult placed = FinishNewArchive(out.Fd, keep);
    if (keep && placed.Failed != PlaceStep::kNone)
        Error("Couldn't %s, %s", FailedStep(placed, Shown(job.ArchivePath)).c_str(),
              NewArchiveState(job.ArchivePath, placed.Failed).c_str());
    UnlockArchive();
    return tally.Failed || !keep || placed.Failed != PlaceStep::kNone ? 1 : 0;
}

// The members added are flushed to the disk before the run says it is done;
// when that fails they are cut off again, so that the archive is what it was.
int AddToArchive(const ArchiverJob& job)
{
    LockArchive(job.ArchivePath, LockMode::kExclusive);
    OpenedArchive archive;
    if (!OpenArchiveFile(job.ArchivePath, WithMessages(job.Settings), true, &archive))
        return NotAnArchive(job.ArchivePath);
    const uint64_t end = FindChangePoint(&archive, job.ArchivePath, "AddToArchive()");
    if (end < archive.Size && ftruncate(archive.Fd, static_cast<off_t>(end)) != 0)
        FatalError("Couldn't drop the unfinished member at the end of \"%s\" (%s)", Shown(job.ArchivePath).c_str(),
                   strerror(errno));
    Output out{archive.Fd, NewWriter(job, &archive.Fd, end), nullptr};
    const AddTally tally = AddAll(out, job);
    out.Writer.reset();
    if (tally.Added > 0 && fsync(archive.Fd) != 0) {
        const std::string reason = strerror(errno);
        if (CutBack(archive.Fd, end, Shown(job.ArchivePath)))
            Error("Couldn't flush file \"%s\" (%s), archive cut back to %llu bytes", Shown(job.ArchivePath).c_str(),
                  reason.c_str(), static_cast<unsigned long long>(end));
        else
            Error("Couldn't flush file \"%s\" (%s)", Shown(job.ArchivePath).c_str(), reason.c_str());
    }
    CloseArchiveFile(&archive);
    UnlockArchive();
    return tally.Failed ? 1 : 0;
}

// The names of the deleted members are printed once the new archive is in
// place; a run that changes nothing leaves the file untouched.
int DeleteFiles(const ArchiverJob& job)
{
    const char* const path = job.ArchivePath;
    LockArchive(path, LockMode::kExclusive);
    const sv_settings settings = WithMessages(job.Settings);
    OpenedArchive archive;
    if (!OpenArchiveFile(path, settings, false, &archive))
        return NotAnArchive(path);
    const uint64_t end = FindChangePoint(&archive, path, "DeleteFiles()");
    CloseArchiveFile(&archive);
    if (!OpenArchiveFile(path, settings, false, &archive))
        return NotAnArchive(path);
    Selection selection(job);
    if (CopyKeptMembers(archive, end, job, selection, -1).empty() && end == archive.Size) {
        CloseArchiveFile(&archive);
        UnlockArchive();
        return selection.AllMatched() ? 0 : 1;
    }
    const int copy = OpenArchiveCopy(path);
    if (copy < 0)
        AbandonDelete(path, std::string("couldn't create the copy (") + strerror(errno) + ")");
    WriteCopy(copy, "SAr0", 4, path);
    CloseArchiveFile(&archive);
    if (!OpenArchiveFile(path, settings, false, &archive))
        return NotAnArchive(path);
    const std::vector<std::string> deleted = CopyKeptMembers(archive, end, job, selection, copy);
    CloseArchiveFile(&archive);
    const PlaceResult placed = FinishArchiveCopy(copy);
    if (placed.Failed != PlaceStep::kNone && placed.Failed != PlaceStep::kFlushFolder)
        AbandonDelete(path, "couldn't " + FailedStep(placed, Shown(path)));
    for (const std::string& name : deleted)
        printf("%s\n", name.c_str());
    if (placed.Failed == PlaceStep::kFlushFolder)
        Error("Couldn't %s, %s", FailedStep(placed, Shown(path)).c_str(),
              ArchiveCopyState(path, placed.Failed).c_str());
    UnlockArchive();
    return selection.AllMatched() ? 0 : 1;
}

int ListFiles(const ArchiverJob& job)
{
    LockArchive(job.ArchivePath, LockMode::kShared);
    OpenedArchive archive;
    if (!OpenArchiveFile(job.ArchivePath, WithMessages(job.Settings), false, &archive))
        return NotAnArchive(job.ArchivePath);
    printf("  Size   Crunched Algo  D Ratio  BPB    CRC          Name      \n");
    printf("-------- -------- ----- - ----- ----- -------- ----------------\n");
    ListSums sums = {};
    Selection selection(job);
    sv_member m{};
    sv_walk walk;
    bool cutOff = false;
    do {
        while ((walk = sv_archive_next(archive.Reader.get(), &m)) == SV_WALK_MEMBER) {
            if (!selection.Picks(m))
                continue;
            ListMember(m, &sums);
            // As t would find when it decodes it.
            if (m.offset + m.header_size + m.arc_size > archive.Size) {
                Error("The data of \"%s\" runs past the end of the archive", ShownName(m).c_str());
                cutOff = true;
            }
        }
    } while (GoOnPastDamage(&archive, job.ArchivePath, walk, m.offset));
    CloseArchiveFile(&archive);
    UnlockArchive();
    if (sums.Count != 0)
        ListSummary(sums);
    printf("%.0f file(s)\n", sums.Count);
    return selection.AllMatched() && !cutOff ? 0 : 1;
}

int TestFiles(const ArchiverJob& job)
{
    return WalkSelected(job, WalkMode::kTest);
}

int ExtractFiles(const ArchiverJob& job)
{
    return WalkSelected(job, WalkMode::kExtract);
}

int PrintFiles(const ArchiverJob& job)
{
    return WalkSelected(job, WalkMode::kPrint);
}

// Backtracks to the last '*' only: when a later '*' is reached, any earlier
// one can keep its stretch, so this decides the same as trying every stretch
// and takes time proportional to name length times pattern length.
bool Match(const char* name, const char* pattern)
{
    const char* starPattern = nullptr;  // the pattern just after the last '*'
    const char* starName = nullptr;     // where the name stood when it was met
    while (*name != '\0') {
        if (*pattern == '*') {
            while (*pattern == '*')
                pattern++;
            starPattern = pattern;
            starName = name;
        } else if (*pattern != '\0' && (*pattern == '?' || *pattern == *name)) {
            pattern++;
            name++;
        } else if (starPattern != nullptr) {
            pattern = starPattern;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        pattern++;
    return *pattern == '\0';
}
