/*
 * Opens and finishes the files a command writes an archive to, and holds the lock around that
 * work. The state is file-wide, so there is room for one lock, one new archive and one copy at a
 * time, and each open is paired with its finish. New and appended archives go out through
 * OutStream, while a copy is handed to the caller as a FILE. A temporary file takes the archive's
 * place only in the commit, after its stream is closed.
 */
#include "archiver/archive_files.h"

#include <unistd.h>

#include "archiver/member_names.h"
#include "files/atomic_output.h"
#include "foundation/bitstream.h"
#include "foundation/messages.h"

namespace {

int LockFd = -1;
AtomicOutput Output;
bool Atomic = false;  // OutStream is on Output's temporary file
AtomicOutput Copy;
FILE* CopyFile = nullptr;

void AnnounceWait(const char* path)
{
    Warning("Waiting for another run to finish with \"%s\"", Shown(path).c_str());
}

// A stdio buffer would hold bytes that a failed add must never write after
// it has cut the archive back; the stream's own buffer is emptied at every
// check.
void OpenUnbuffered(FILE* file)
{
    setvbuf(file, nullptr, _IONBF, 0);
    OpenOutputFile(file);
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

void OpenArchiveForAppending(const char* path)
{
    FILE* const file = fopen(path, "rb+");
    if (file == nullptr)
        FatalError("Couldn't open file \"%s\" for appending", Shown(path).c_str());
    // Buffering is switched off before the seek because setvbuf must come before any other
    // operation on the stream.
    setvbuf(file, nullptr, _IONBF, 0);
    if (fseek(file, 0, SEEK_END) != 0)
        FatalError("Couldn't open file \"%s\" for appending", Shown(path).c_str());
    OpenOutputFile(file);
}

void OpenNewArchive(const char* path)
{
    Atomic = KindOfOutput(path) == OutputKind::kReplaceable;
    FILE* file = nullptr;
    if (Atomic) {
        const int fd = OpenAtomicOutput(path, &Output);
        file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        // A failed fdopen leaves the descriptor open, so it is closed and the temporary file
        // discarded before the fatal error below.
        if (file == nullptr && fd >= 0) {
            close(fd);
            DiscardAtomicOutput(&Output);
        }
    } else if (KindOfOutput(path) == OutputKind::kStream) {
        file = fopen(path, "wb");
    }
    if (file == nullptr)
        FatalError("Couldn't open file \"%s\" for writing", Shown(path).c_str());
    OpenUnbuffered(file);
}

bool FinishNewArchive(bool keep)
{
    CloseOutput();
    if (!Atomic)
        return keep;
    Atomic = false;
    if (!keep) {
        DiscardAtomicOutput(&Output);
        return false;
    }
    return CommitAtomicOutput(&Output) == 0;
}

FILE* OpenArchiveCopy(const char* path)
{
    const int fd = OpenAtomicOutput(path, &Copy);
    if (fd < 0)
        return nullptr;
    CopyFile = fdopen(fd, "wb");
    if (CopyFile == nullptr) {
        close(fd);
        DiscardAtomicOutput(&Copy);
    }
    return CopyFile;
}

bool FinishArchiveCopy(bool keep)
{
    if (CopyFile == nullptr)
        return false;
    // The copy is buffered, so its last bytes may be written only by fclose; a failure there means
    // an incomplete copy, which is discarded.
    const bool closed = fclose(CopyFile) == 0;
    CopyFile = nullptr;
    if (!keep || !closed) {
        DiscardAtomicOutput(&Copy);
        return false;
    }
    return CommitAtomicOutput(&Copy) == 0;
}
