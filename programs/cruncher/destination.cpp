// SPDX-License-Identifier: MIT
#include "cruncher/destination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/messages.h"
#include "file_system/atomic_output.h"
#include "file_system/terminal_text.h"
#include "file_system/whole_file.h"

namespace {

const char* Path = nullptr;
int Fd = -1;
AtomicOutput Output;
bool Atomic = false;
int WriteErrno = 0;  // why the last write failed

std::string ShownPath()
{
    return Path != nullptr ? EscapeForTerminal(Path) : "<stdout>";
}

// The mode and times the output takes: the input's (only its permission
// bits), or for the standard input a new file's.
void TakeAfterSource(const struct stat* source)
{
    if (source == nullptr) {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(Fd, 0666 & ~mask);
        return;
    }
    fchmod(Fd, source->st_mode & 0777);
    const struct timespec times[2] = {source->st_atim, source->st_mtim};
    futimens(Fd, times);
}

}  // namespace

void DestinationFailed()
{
    // The temporary file goes on the way out (see file_system/temp_files.h).
    FatalError("Couldn't write to file \"%s\" (%s)", ShownPath().c_str(), strerror(WriteErrno != 0 ? WriteErrno : EIO));
}

void RefuseExistingDestination(const char* path, bool force)
{
    struct stat link;
    struct stat target;
    if (force || path == nullptr || lstat(path, &link) != 0)
        return;
    if (stat(path, &target) == 0 && (S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode)))
        return;
    Complain("\"%s\" exists; use -f to replace it", EscapeForTerminal(path).c_str());
    exit(1);
}

void OpenDestination(const char* path)
{
    Path = path;
    if (path == nullptr) {
        Fd = STDOUT_FILENO;
        return;
    }
    const OutputKind kind = KindOfOutput(path);
    Atomic = kind == OutputKind::kReplaceable;
    errno = EISDIR;
    if (Atomic)
        Fd = OpenAtomicOutput(path, &Output);
    else if (kind == OutputKind::kStream)
        Fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
    if (Fd < 0)
        FatalError("Couldn't open file \"%s\" for writing (%s)", ShownPath().c_str(), strerror(errno));
}

bool DestinationIsTerminal()
{
    return isatty(Fd) != 0;
}

int WriteDestination(void*, const void* data, size_t size)
{
    if (WriteAll(Fd, data, size))
        return 0;
    WriteErrno = errno;
    return -1;
}

void FinishDestination(const struct stat* source)
{
    if (Fd == STDOUT_FILENO)
        return;
    if (!Atomic) {
        const int closed = close(Fd);
        Fd = -1;
        if (closed != 0)
            DestinationFailed();
        return;
    }
    TakeAfterSource(source);
    // The output is flushed before it replaces the destination, so that a
    // crash leaves the old file or the whole new one.
    const PlaceResult placed = CommitAtomicOutput(&Output, Fd);
    Fd = -1;
    if (placed.Failed != PlaceStep::kNone)
        FatalError("Couldn't %s, %s", FailedStep(placed, Path).c_str(),
                   StateAfter(Output, placed.Failed, Path).c_str());
}
