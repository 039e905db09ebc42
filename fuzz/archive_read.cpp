// Fuzz target: the archiver's commands on an archive of any bytes.
//
// The input is the archive file. The driver lists it, tests every member,
// appends a small stored file to it (which walks it to the last complete
// member first) and deletes the members whose names start with 'a', each
// command as the program runs it and each one allowed to end fatally.
// Extracting is left out: it would write files named by the input.
//
// Members claiming more than FUZZ_MAX_BLOCK bytes (default 1 MiB) are not
// run: testing one allocates and decodes that many bytes, and the sweeps of
// the test suite cover the huge sizes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archiver/commands.h"
#include "engine/engine.h"
#include "fuzz/fuzz_support.h"

namespace {

long MaxBlock = 1 << 20;

long ReadBig(const uint8_t* p, int width)
{
    unsigned long v = 0;
    for (int i = 0; i < width; i++)
        v = (v << 8) | p[i];
    return width == 4 ? static_cast<long>(static_cast<int32_t>(v)) : static_cast<long>(v);
}

// Walks the headers as the archiver does and tells whether any member it
// reaches claims more than MaxBlock bytes.
bool ClaimsHugeMember(const uint8_t* data, size_t size)
{
    long pos = 4;
    while (pos + 8 <= static_cast<long>(size)) {
        const long headerSize = ReadBig(data + pos, 2);
        const long arcSize = ReadBig(data + pos + 2, 4);
        const long nameSize = ReadBig(data + pos + 6, 2);
        if (pos + 12 + nameSize > static_cast<long>(size))
            return false;
        const long fileSize = ReadBig(data + pos + 8 + nameSize, 4);
        if (headerSize == 0 || headerSize != 22 + nameSize || arcSize < 0 || fileSize < 0)
            return false;
        if (fileSize > MaxBlock)
            return true;
        pos += headerSize + arcSize;
    }
    return false;
}

char AddedName[256];
char DeletePattern[] = "a*";
char* AddArgs[] = {AddedName};
char* DeleteArgs[] = {DeletePattern};

int (*Command)() = nullptr;

void RunCommand(int (*command)(), char** args)
{
    ResetSettings();
    MergeBlocks = 0;
    Algo = kStore;
    ArchivePath = InputPath();
    Args = args;
    ArgCount = args != nullptr ? 1 : 0;
    Command = command;
    RunGuarded([] { Command(); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInit();
    if (const char* max = getenv("FUZZ_MAX_BLOCK"))
        MaxBlock = atol(max);
    snprintf(AddedName, sizeof AddedName, "%s", MiddlePath());
    static const uint8_t kMember[] = "a small file appended to the archive";
    WriteFileBytes(MiddlePath(), kMember, sizeof kMember);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (ClaimsHugeMember(data, size))
        return 0;
    WriteInput(data, size);
    RunCommand(ListFiles, nullptr);
    RunCommand(TestFiles, nullptr);
    RunCommand(AddToArchive, AddArgs);
    RunCommand(DeleteFiles, DeleteArgs);
    return 0;
}
