// SPDX-License-Identifier: MIT
#include "archiver/archive_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archiver/member_names.h"
#include "cli/messages.h"
#include "file_system/atomic_output.h"

namespace {

// One lock and one pair of outputs for the whole process, so a run can hold a single archive at a
// time; -1 means no lock is recorded.
int LockFd = -1;
AtomicOutput Output;
// OpenNewArchive sets this and FinishNewArchive reads and clears it, so the two calls belong
// together and in that order.
bool Atomic = false;  // the new archive is Output's temporary file
AtomicOutput Copy;
// The last failed read or write of the archive: the system's reason, and
// where the read failed.
int IoError = 0;
// Has a meaning only after a failed read. IoError is shared with writes, so a message must be
// built before another transfer fails.
uint64_t ReadFailedAt = 0;

void AnnounceWait(const char* path)
{
    Warning("Waiting for another run to finish with \"%s\"", Shown(path).c_str());
}

}  // namespace

void LockArchive(const char* path, LockMode mode)
{
    LockFd = LockFile(path, mode, AnnounceWait);
}

void UnlockArchive()
{
    UnlockFile(LockFd);
    LockFd = -1;
}

long ReadArchiveAt(void* user, uint64_t offset, void* buffer, size_t size)
{
    const int fd = *static_cast<const int*>(user);
    size_t done = 0;
    // pread may deliver less than asked, so this goes on until the buffer is full or the file
    // ends. A count below `size` therefore means the end was met: 100 bytes asked at offset 50 of
    // a 120-byte file return 70.
    while (done < size) {
        const ssize_t got = pread(fd, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            IoError = errno;
            ReadFailedAt = offset + done;
            return -1;
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<long>(done);
}

int WriteArchiveAt(void* user, uint64_t offset, const void* data, size_t size)
{
    const int fd = *static_cast<const int*>(user);
    size_t done = 0;
    while (done < size) {
        const ssize_t put =
            pwrite(fd, static_cast<const char*>(data) + done, size - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            // A write of 0 bytes sets no errno, so a full disk is reported instead of a stale
            // reason; treating it as a failure also keeps the loop from spinning.
            IoError = put < 0 ? errno : ENOSPC;
            return -1;
        }
        done += static_cast<size_t>(put);
    }
    return 0;
}

const char* LastIoReason()
{
    // strerror may reuse its buffer, so a caller that makes other calls before printing should
    // copy the text first, as WriteFailure does.
    return strerror(IoError);
}

void ArchiveReadFailed(const char* path, const char* command)
{
    const auto at = static_cast<unsigned long long>(ReadFailedAt);
    if (command == nullptr)
        FatalError("Couldn't read file \"%s\" at byte %llu (%s)", Shown(path).c_str(), at, LastIoReason());
    FatalError("%s: couldn't read file \"%s\" at byte %llu (%s), archive left unchanged", command, Shown(path).c_str(),
               at, LastIoReason());
}

sv_settings WithMessages(sv_settings settings)
{
    settings.message = PrintLibraryMessage;
    settings.message_user = nullptr;
    return settings;
}

bool OpenArchiveFile(const char* path, const sv_settings& settings, bool writable, OpenedArchive* archive)
{
    archive->Fd = open(path, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (archive->Fd < 0)
        FatalError(writable ? "Couldn't open file \"%s\" for appending" : "Couldn't open file \"%s\" for reading",
                   Shown(path).c_str());
    struct stat status;
    if (fstat(archive->Fd, &status) != 0)
        FatalError("Couldn't read file \"%s\"", Shown(path).c_str());
    // Only a regular file has a length to go by; anything else counts as empty.
    archive->Size = S_ISREG(status.st_mode) ? static_cast<uint64_t>(status.st_size) : 0;
    sv_status opened = SV_OK;
    // The reader gets the address of Fd, which ReadArchiveAt dereferences at each read, so the
    // OpenedArchive must stay where it is while its Reader lives.
    archive->Reader.reset(sv_archive_open(&settings, ReadArchiveAt, &archive->Fd, archive->Size, &opened));
    // Tested before the null reader, so that a disk error is not reported as a file that is no
    // archive.
    if (opened == SV_READ_FAILED)
        FatalError("Couldn't read file \"%s\"", Shown(path).c_str());
    if (archive->Reader == nullptr) {
        close(archive->Fd);
        archive->Fd = -1;
        return false;
    }
    return true;
}

void CloseArchiveFile(OpenedArchive* archive)
{
    // The reader goes first, since it reads through the descriptor closed next.
    archive->Reader.reset();
    if (archive->Fd >= 0)
        close(archive->Fd);
    archive->Fd = -1;
}

int NotAnArchive(const char* path)
{
    fprintf(stderr, "missing or corrupt archive \"%s\"", Shown(path).c_str());
    return 1;
}

int OpenNewArchive(const char* path)
{
    const OutputKind kind = KindOfOutput(path);
    Atomic = kind == OutputKind::kReplaceable;
    int fd = -1;
    if (Atomic)
        fd = OpenAtomicOutput(path, &Output);
    else if (kind == OutputKind::kStream)
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // Also reached with fd still -1 when the path is neither replaceable nor a stream.
    if (fd < 0)
        FatalError("Couldn't open file \"%s\" for writing", Shown(path).c_str());
    return fd;
}

PlaceResult FinishNewArchive(int fd, bool keep)
{
    PlaceResult result;
    // Bytes sent to a device or a FIFO can't be taken back, so `keep` changes nothing here; a
    // failing close counts as a failed write.
    if (!Atomic) {
        if (close(fd) != 0) {
            result.Failed = PlaceStep::kWrite;
            result.Error = errno;
        }
        return result;
    }
    Atomic = false;
    if (!keep) {
        close(fd);
        DiscardAtomicOutput(&Output);
        return result;
    }
    return CommitAtomicOutput(&Output, fd);
}

std::string NewArchiveState(const char* path, PlaceStep failed)
{
    return StateAfter(Output, failed, Shown(path));
}

int OpenArchiveCopy(const char* path)
{
    return OpenAtomicOutput(path, &Copy);
}

PlaceResult FinishArchiveCopy(int fd)
{
    return CommitAtomicOutput(&Copy, fd);
}

std::string ArchiveCopyState(const char* path, PlaceStep failed)
{
    return StateAfter(Copy, failed, Shown(path));
}
