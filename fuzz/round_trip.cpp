// Fuzz target: crunch any bytes with any options, decrunch, compare.
//
// The first four input bytes choose the options: the method, the PPM order
// (0 to 19: orders past 15 are clamped by the coder), the delta distance
// (0 to 7, or -1 to let the coder choose), and -g with the verbosity level.
// The rest is the data. The stream is made twice, which must give the same
// bytes (no state may carry over from one run to the next), then decrunched,
// which must end normally and give the data back.
#include "cruncher/crunch.h"
#include "engine/engine.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr size_t kOptionBytes = 4;
const uint8_t* Options = nullptr;

void SetOptions()
{
    ResetSettings();
    Algo = Options[0] % 4;
    Order = Options[1] % 20;
    Delta = Options[2] % 9 == 8 ? -1 : Options[2] % 9;
    MergeBlocks = Options[3] & 1;
    Verbose = (Options[3] >> 1) % 4;
}

void CrunchInput()
{
    SetOptions();
    Source = InputPath();
    Destination = MiddlePath();
    Crunch();
}

void DecrunchMiddle()
{
    SetOptions();  // decrunching must not depend on them
    Source = MiddlePath();
    Destination = OutputPath();
    Decrunch();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kOptionBytes)
        return 0;
    Options = data;
    const uint8_t* const bytes = data + kOptionBytes;
    const size_t length = size - kOptionBytes;
    WriteInput(bytes, length);
    if (!RunGuarded(CrunchInput))
        FuzzFailure("crunching ended in a fatal error");
    const FuzzBytes first = ReadFileBytes(MiddlePath());
    if (!RunGuarded(CrunchInput))
        FuzzFailure("crunching ended in a fatal error the second time");
    if (ReadFileBytes(MiddlePath()) != first)
        FuzzFailure("crunching the same bytes twice gave two streams");
    if (!RunGuarded(DecrunchMiddle))
        FuzzFailure("decrunching a fresh stream ended in a fatal error");
    const FuzzBytes back = ReadFileBytes(OutputPath());
    if (back != FuzzBytes(bytes, bytes + length))
        FuzzFailure("decrunching did not give the data back");
    return 0;
}
