#include "cruncher/destination.h"

#include <unistd.h>

#include <cstdio>

#include "files/atomic_output.h"
#include "foundation/bitstream.h"
#include "foundation/messages.h"

namespace {

const char* Path = nullptr;
AtomicOutput Output;
bool Atomic = false;

const char* ShownPath()
{
    return Path != nullptr ? Path : "<stdout>";
}

[[noreturn]] void WriteFailed()
{
    // The temporary file goes on the way out (see files/temp_files.h).
    FatalError("Couldn't write to file \"%s\"", ShownPath());
}

}  // namespace

void OpenDestination(const char* path)
{
    Path = path;
    Atomic = path != nullptr && KindOfOutput(path) == OutputKind::kReplaceable;
    if (!Atomic) {
        if (path != nullptr && KindOfOutput(path) == OutputKind::kFolder)
            FatalError("Couldn't open file \"%s\" for writing", path);
        OpenOutput(path);
        return;
    }
    const int fd = OpenAtomicOutput(path, &Output);
    FILE* const file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        if (fd >= 0) {
            close(fd);
            DiscardAtomicOutput(&Output);
        }
        FatalError("Couldn't open file \"%s\" for writing", path);
    }
    OpenOutputFile(file);
}

void CheckDestination()
{
    if (!FlushOutput())
        WriteFailed();
}

void FinishDestination()
{
    CheckDestination();
    CloseOutput();
    if (Atomic && CommitAtomicOutput(&Output) != 0)
        WriteFailed();
}
