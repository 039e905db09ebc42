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
};

sv_settings WithMessages(sv_settings settings)
{
    settings.message = PrintLibraryMessage;
    settings.message_user = nullptr;
    return settings;
}

// The skip messages have no line end: the echoed name stands on the line before.
AddResult Skip(const char* reason, const char* path)
{
    printf("%s \"%s\", skipping", reason, Shown(path).c_str());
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
        FatalError("Couldn't remove the unfinished member \"%s\"", name.c_str());
    return true;
}

AddResult WriteFailure(int fd, uint64_t start, const std::string& name)
{
    if (CutBack(fd, start, name))
        Error("Couldn't write member \"%s\", archive cut back to %llu bytes", name.c_str(),
              static_cast<unsigned long long>(start));
    else
        Error("Couldn't write member \"%s\"", name.c_str());
    return AddResult::kWriteFailed;
}

// The library's read callback for a file being added. A read that fails
// midway is told apart from the end of the file: the member is dropped.
long ReadFileToAdd(void* user, void* buffer, size_t capacity)
{
    const int fd = *static_cast<const int*>(user);
    for (;;) {
        const ssize_t got = read(fd, buffer, capacity);
        if (got >= 0)
            return static_cast<long>(got);
        if (errno != EINTR)
            return -1;
    }
}

// Appends one member: the library writes a provisional header with zero
// sizes, the coded data, then the final header in place. Anything that goes
// wrong leaves the archive ending with its last complete member.
AddResult AddFile(Output& out, const sv_settings& settings, const char* path)
{
    const char* const name = StoredName(path);
    const std::string shownName = Shown(name);
    int fd = -1;
    struct stat status;
    switch (OpenPlainFile(path, &fd, &status)) {
    case ReadStatus::kRead:
        break;
    case ReadStatus::kNotPlainFile:
        return Skip("not a plain file", path);
    default:
        return Skip("couldn't open file", path);
    }
    const auto size = static_cast<uint64_t>(status.st_size);
    const char* reason = sv_member_refusal(&settings, size, strlen(name));
    if (reason == nullptr && IsOutputFile(out.Fd, status))
        reason = "the archive itself";
    if (reason != nullptr) {
        close(fd);
        return Skip(reason, path);
    }
    const uint64_t start = sv_archive_end(out.Writer.get());
    const sv_status added = sv_archive_add(out.Writer.get(), name, strlen(name), ReadFileToAdd, &fd, size, nullptr);
    close(fd);
    switch (added) {
    case SV_OK:
        return AddResult::kAdded;
    case SV_READ_FAILED:
        return Skip("couldn't read file", path);
    case SV_WRITE_FAILED:
        return WriteFailure(out.Fd, start, shownName);
    case SV_TOO_LARGE:
        CutBack(out.Fd, start, shownName);
        return Skip(sv_archive_writer_error(out.Writer.get()), path);
    default:
        // The memory limit, or the heap: this member goes, the others may fit.
        CutBack(out.Fd, start, shownName);
        Error("%s", sv_archive_writer_error(out.Writer.get()));
        return AddResult::kSkipped;
    }
}

// A file of the list is added, unless the list already says why it is not.
AddResult AddListed(Output& out, const sv_settings& settings, const FileToAdd& file)
{
    if (file.SkipReason == nullptr)
        return AddFile(out, settings, file.Path.c_str());
    Skip(file.SkipReason, file.Path.c_str());
    return file.SkipFails ? AddResult::kSkipped : AddResult::kPassedOver;
}

struct AddTally {
    int Added = 0;
    bool Failed = false;       // some file was not added
    bool WriteFailed = false;  // and the adding stopped there
};

// Echoes each file name, then adds it; stops after a failed write, since
// the disk will take no more.
AddTally AddAll(Output& out, const ArchiverJob& job)
{
    const sv_settings settings = WithMessages(job.Settings);
    AddTally tally;
    for (const FileToAdd& file : FilesToAdd(job, out.Fd)) {
        if (tally.WriteFailed)
            break;
        printf("%s\n", Shown(file.Path.c_str()).c_str());
        const AddResult result = AddListed(out, settings, file);
        tally.Added += result == AddResult::kAdded;
        tally.Failed = tally.Failed || (result != AddResult::kAdded && result != AddResult::kPassedOver);
        tally.WriteFailed = result == AddResult::kWriteFailed;
    }
    return tally;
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

// ---- Deleting ----

[[noreturn]] void AbandonDelete(const char* path, const char* why)
{
    FatalError("DeleteFiles(): %s, archive \"%s\" left unchanged", why, Shown(path).c_str());
}

// Copies `size` bytes at `offset` of the archive to the end of the copy.
// The system has always warned about the buffer of an empty member's data.
void CopyBytes(const OpenedArchive& archive, uint64_t offset, size_t size, int copyFd, const char* path)
{
    if (size == 0)
        Warning("Malloc(0)");
    std::vector<char> buffer(size);
    int fd = archive.Fd;
    if (ReadArchiveAt(&fd, offset, buffer.data(), size) != static_cast<long>(size))
        AbandonDelete(path, "archive member cut off");
    size_t done = 0;
    while (done < size) {
        const ssize_t put = write(copyFd, buffer.data() + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            AbandonDelete(path, "write error on the temporary file");
        done += static_cast<size_t>(put);
    }
}

// Walks the members up to `end`: copies those no pattern selects (when
// there is a copy), and notes the names of the others.
std::vector<std::string> CopyKeptMembers(OpenedArchive& archive, uint64_t end, const ArchiverJob& job, int copyFd)
{
    std::vector<std::string> deleted;
    sv_member m{};
    while (sv_archive_next(archive.Reader.get(), &m) == SV_WALK_MEMBER && m.offset < end) {
        if (MatchAny(MatchedName(m).c_str(), job.Args, job.ArgCount)) {
            deleted.push_back(ShownName(m));
        } else if (copyFd >= 0) {
            CopyBytes(archive, m.offset, m.header_size, copyFd, job.ArchivePath);
            CopyBytes(archive, m.offset + m.header_size, m.arc_size, copyFd, job.ArchivePath);
        }
    }
    return deleted;
}

// ---- Reading ----

struct ExtractTarget {
    const sv_member* Member;
    int ArchiveFd;
};

// The library's write callback for a checked member: it is written under
// its stored name, or refused with an error line (the run goes on).
int WriteExtracted(void* user, const void* data, size_t size)
{
    const auto* const target = static_cast<const ExtractTarget*>(user);
    WriteMember(*target->Member, static_cast<const uint8_t*>(data), size, target->ArchiveFd);
    return 0;
}

// Decodes and checks a member; x writes it. A member that fails its check
// ends the run; one that would take more memory than the limit is reported
// and the run goes on.
void HandleMember(OpenedArchive& archive, const sv_member& m, bool extract)
{
    ExtractTarget target{&m, archive.Fd};
    const sv_status status =
        sv_archive_extract(archive.Reader.get(), extract ? WriteExtracted : nullptr, extract ? &target : nullptr);
    if (status == SV_MEMORY_LIMIT)
        Error("%s", sv_archive_error(archive.Reader.get()));
    else if (status != SV_OK)
        FatalError("%s", sv_archive_error(archive.Reader.get()));
}

// Prints the name of each selected member, then tests or extracts it.
int WalkSelected(const ArchiverJob& job, bool extract)
{
    LockArchive(job.ArchivePath, LockMode::kShared);
    OpenedArchive archive;
    if (!OpenArchiveFile(job.ArchivePath, WithMessages(job.Settings), false, &archive))
        return NotAnArchive(job.ArchivePath);
    sv_member m{};
    sv_walk walk;
    while ((walk = sv_archive_next(archive.Reader.get(), &m)) == SV_WALK_MEMBER) {
        if (!MatchAny(MatchedName(m).c_str(), job.Args, job.ArgCount))
            continue;
        printf("%s\n", ShownName(m).c_str());
        HandleMember(archive, m, extract);
    }
    if (walk == SV_WALK_DAMAGED)
        Error("GetFileInfo(): bad header");
    CloseArchiveFile(&archive);
    UnlockArchive();
    return 0;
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
    Output out{OpenNewArchive(job.ArchivePath), nullptr};
    out.Writer = NewWriter(job, &out.Fd, 0);
    const AddTally tally = AddAll(out, job);
    out.Writer.reset();
    const bool keep = tally.Added > 0 && !tally.WriteFailed;
    const bool placed = FinishNewArchive(out.Fd, keep);
    if (keep && !placed)
        Error("Couldn't put the new archive in place of \"%s\"", Shown(job.ArchivePath).c_str());
    UnlockArchive();
    return tally.Failed || !placed ? 1 : 0;
}

int AddToArchive(const ArchiverJob& job)
{
    LockArchive(job.ArchivePath, LockMode::kExclusive);
    OpenedArchive archive;
    if (!OpenArchiveFile(job.ArchivePath, WithMessages(job.Settings), true, &archive))
        return NotAnArchive(job.ArchivePath);
    const uint64_t end = FindChangePoint(&archive, job.ArchivePath, "AddToArchive()");
    if (end < archive.Size && ftruncate(archive.Fd, static_cast<off_t>(end)) != 0)
        FatalError("Couldn't drop the unfinished member at the end of \"%s\"", Shown(job.ArchivePath).c_str());
    Output out{archive.Fd, NewWriter(job, &archive.Fd, end)};
    const AddTally tally = AddAll(out, job);
    out.Writer.reset();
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
    if (CopyKeptMembers(archive, end, job, -1).empty() && end == archive.Size) {
        CloseArchiveFile(&archive);
        UnlockArchive();
        return 0;
    }
    const int copy = OpenArchiveCopy(path);
    if (copy < 0)
        AbandonDelete(path, "couldn't create the temporary file");
    if (write(copy, "SAr0", 4) != 4) {
        FinishArchiveCopy(copy, false);
        AbandonDelete(path, "write error on the temporary file");
    }
    CloseArchiveFile(&archive);
    if (!OpenArchiveFile(path, settings, false, &archive))
        return NotAnArchive(path);
    const std::vector<std::string> deleted = CopyKeptMembers(archive, end, job, copy);
    CloseArchiveFile(&archive);
    if (!FinishArchiveCopy(copy, true))
        AbandonDelete(path, "write error on the temporary file");
    for (const std::string& name : deleted)
        printf("%s\n", name.c_str());
    UnlockArchive();
    return 0;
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
    sv_member m{};
    sv_walk walk;
    while ((walk = sv_archive_next(archive.Reader.get(), &m)) == SV_WALK_MEMBER) {
        if (MatchAny(MatchedName(m).c_str(), job.Args, job.ArgCount))
            ListMember(m, &sums);
    }
    if (walk == SV_WALK_DAMAGED)
        Error("GetFileInfo(): bad header");
    CloseArchiveFile(&archive);
    UnlockArchive();
    if (sums.Count != 0)
        ListSummary(sums);
    printf("%.0f file(s)\n", sums.Count);
    return 0;
}

int TestFiles(const ArchiverJob& job)
{
    return WalkSelected(job, false);
}

int ExtractFiles(const ArchiverJob& job)
{
    return WalkSelected(job, true);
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

bool MatchAny(const char* name, char* const* patterns, int count)
{
    if (count == 0)
        return true;
    for (int i = 0; i < count; i++) {
        if (Match(name, patterns[i]))
            return true;
    }
    return false;
}
