/*
 * Keeps the run's single output in file-wide state: OpenDestination chooses the descriptor,
 * WriteDestination sends bytes to it, and FinishDestination closes it or commits the temporary
 * file. They must run in that order, since the later two rely on the Fd and Atomic that the first
 * one set.
 */
#include "cruncher/destination.h"

#include <unistd.h>

#include <cerrno>
#include <fcntl.h>

#include "cli/messages.h"
#include "files/atomic_output.h"

namespace {

const char* Path = nullptr;
int Fd = -1;
AtomicOutput Output;
bool Atomic = false;

const char* ShownPath()
{
    return Path != nullptr ? Path : "<stdout>";
}

}  // namespace

void DestinationFailed()
{
    // The temporary file goes on the way out (see files/temp_files.h).
    FatalError("Couldn't write to file \"%s\"", ShownPath());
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
    if (Atomic)
        Fd = OpenAtomicOutput(path, &Output);
    else if (kind == OutputKind::kStream)
        Fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // Fd is also still -1 when the kind was neither replaceable nor a stream, so such a path ends
    // here too.
    if (Fd < 0)
        FatalError("Couldn't open file \"%s\" for writing", path);
}

int WriteDestination(void*, const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(Fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as a failure, because retrying it could loop forever; a
        // partial write goes on with the rest, say 40 bytes after 60 of 100.
        if (written <= 0)
            return -1;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return 0;
}

void FinishDestination()
{
    if (Fd == STDOUT_FILENO)
        return;
    if (!Atomic) {
        const int closed = close(Fd);
        Fd = -1;
        // close can be the first call to report that earlier written data was lost.
        if (closed != 0)
            DestinationFailed();
        return;
    }
    // The output is flushed before it replaces the destination, so that a
    // crash leaves the old file or the whole new one.
    const PlaceResult placed = CommitAtomicOutput(&Output, Fd);
    Fd = -1;
    if (placed.Failed != PlaceStep::kNone)
        FatalError("Couldn't %s, %s", FailedStep(placed, Path).c_str(),
                   StateAfter(Output, placed.Failed, Path).c_str());
}
