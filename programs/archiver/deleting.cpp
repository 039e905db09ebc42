// SPDX-License-Identifier: MIT
// d: the archive rewritten without the selected members, through a copy
// that replaces it only when complete. The members kept are copied byte for
// byte, header and data, as they were; nothing is decoded.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archiver/archive_files.h"
#include "archiver/change_point.h"
#include "archiver/commands.h"
#include "archiver/member_names.h"
#include "archiver/name_patterns.h"
#include "cli/messages.h"
#include "file_system/atomic_output.h"

namespace {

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
    sv_member m;
    sv_member_init(&m);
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

}  // namespace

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
