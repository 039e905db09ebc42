// SPDX-License-Identifier: MIT
// a and c: adding files as members. The library codes the files ahead on
// its threads and tells each one's turn; here each file is opened, refused
// when it cannot be a member, echoed at its turn, and whatever went wrong
// leaves the archive ending with its last complete member.
//
// Adding refuses a file before anything of it is written when the member
// could not be read back (see sv_member_refusal), and it never adds the
// archive to itself.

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
#include "archiver/commands.h"
#include "archiver/files_to_add.h"
#include "archiver/member_names.h"
#include "cli/messages.h"
#include "cli/progress.h"
#include "file_system/atomic_output.h"
#include "file_system/whole_file.h"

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

// Echoes the file's name at its turn, and moves the progress line to it.
void BeginFileTurn(AddRun& run, uint64_t index)
{
    const AddingFile& file = run.Files[index];
    ClearProgress();
    printf("%s\n", Shown(file.Path).c_str());
    SetProgressName(Shown(file.Path) + " (" + std::to_string(index + 1) + "/" + std::to_string(run.Files.size()) + ")");
    AddProgress& progress = run.Progress;
    progress.Start = progress.Cap;
    progress.Cap += file.Size;
    SetProgressDone(progress.CountReads ? std::min(progress.Read, progress.Cap) : progress.Start);
    if (file.Name != nullptr)
        StoredName(file.Path);  // says what it drops, at the file's turn
}

// Says what became of the file at the end of its turn, and tallies it.
void EndFileTurn(AddRun& run, AddingFile& file, sv_status status, const char* error, const sv_member* member)
{
    if (member != nullptr)
        WarnOfChangedSize(file, *member);
    if (file.Fd >= 0)
        close(file.Fd);
    file.Fd = -1;
    SetProgressStage(nullptr, false);
    const AddResult result = AddOutcome(run, file, status, error);
    // BWT takes files up to 32 MiB; the library codes a larger one with LZH.
    if (member != nullptr && member->method != run.Job.Settings.method)
        Warning("\"%s\" is larger than BWT takes (32 MiB): coded with %s", Shown(file.Path).c_str(),
                sv_method_name(member->method));
    run.Tally.Added += result == AddResult::kAdded;
    run.Tally.Failed = run.Tally.Failed || (result != AddResult::kAdded && result != AddResult::kPassedOver);
    run.Tally.WriteFailed = result == AddResult::kWriteFailed;
}

// The library's turn callback: stops after a failed write, since the disk
// will take no more.
int FileTurn(void* user, uint64_t index, sv_turn turn, sv_status status, const char* error, const sv_member* member)
{
    auto* const run = static_cast<AddRun*>(user);
    if (turn == SV_TURN_BEGIN) {
        BeginFileTurn(*run, index);
        return 0;
    }
    EndFileTurn(*run, run->Files[index], status, error, member);
    return run->Tally.WriteFailed ? 1 : 0;
}

// The bytes of the plain files listed: what the progress line counts to.
uint64_t BytesToAdd(const std::vector<FileToAdd>& listed)
{
    uint64_t total = 0;
    for (const FileToAdd& file : listed) {
        struct stat status;
        if (file.SkipReason == nullptr && stat(file.Path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            total += static_cast<uint64_t>(status.st_size);
    }
    return total;
}

AddTally AddAll(Output& out, const ArchiverJob& job)
{
    AddRun run{out, job, FilesToAdd(job, out.Fd), {}, {}, {}};
    run.Files.resize(run.Listed.size());
    StartProgress(job.Program.Progress, job.Settings.verbose, BytesToAdd(run.Listed));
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

sorvanne::ArchiveWriter NewWriter(const ArchiverJob& job, int* fd, uint64_t end)
{
    const sv_settings settings = WithMessages(job.Settings);
    sorvanne::ArchiveWriter writer(sv_archive_writer_new(&settings, WriteArchiveAt, fd, end));
    if (writer == nullptr)
        FatalError("Malloc(%d): malloc() = NULL", static_cast<int>(sizeof(sv_settings)));
    return writer;
}

// a: the members added go to the disk before the run says it is done; when
// that fails they are cut off again, so that the archive is what it was.
void FlushAdded(int fd, uint64_t end, const char* path)
{
    if (fsync(fd) == 0)
        return;
    const std::string reason = strerror(errno);
    if (CutBack(fd, end, Shown(path)))
        Error("Couldn't flush file \"%s\" (%s), archive cut back to %llu bytes", Shown(path).c_str(), reason.c_str(),
              static_cast<unsigned long long>(end));
    else
        Error("Couldn't flush file \"%s\" (%s)", Shown(path).c_str(), reason.c_str());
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
    if (tally.Added > 0)
        FlushAdded(archive.Fd, end, job.ArchivePath);
    CloseArchiveFile(&archive);
    UnlockArchive();
    return tally.Failed ? 1 : 0;
}
