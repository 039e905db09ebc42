// Fuzz target: decoding a crunched stream of any method.
//
// The input is a whole stream ("SCr" and a method digit, then blocks). The
// driver walks the blocks as the cruncher does and decodes each with
// DecodeBlock, twice: once into a block buffer filled with 0xA5 and once
// with 0x5A. A decoder that leaves a byte undecoded must leave it zero, so
// the two outputs must be equal; so must the way each run ends (both
// fatal, or both at the end bit).
//
// Blocks claiming more than FUZZ_MAX_BLOCK bytes (default 1 MiB) end the
// run early: the decoders' time and memory grow with the claimed length,
// and the sweeps of the test suite cover the largest one.
#include <cstdlib>
#include <cstring>

#include "engine/checksum.h"
#include "engine/engine.h"
#include "foundation/bitstream.h"
#include "foundation/messages.h"
#include "fuzz/fuzz_support.h"

namespace {

int MaxBlock = 1 << 20;
uint8_t Fill = 0;
bool Capped = false;

void DecrunchOneBlock()
{
    N = static_cast<int>(GetBits(25));
    if (N > MaxBlock) {
        Capped = true;
        return;
    }
    AllocBlock();
    memset(Block, Fill, static_cast<size_t>(N));
    DecodeBlock();
    if (Algo != kStore) {
        Delta = static_cast<int>(GetBits(3));
        if (Delta != 0)
            DeltaDecode(Block, N);
    }
    const uint32_t high = GetBits(16);
    const uint32_t stored = (high << 16) | GetBits(16);
    if (stored != ComputeCRC(Block, N))
        Error("Bad CRC");
    WriteBlock();
    FreeBlock();
}

void Decrunch()
{
    OpenInput(InputPath());
    if (GetByte() != 'S' || GetByte() != 'C' || GetByte() != 'r')
        FatalError("Not an SCr file");
    Algo = GetByte() - '0';
    if (Algo < 0 || Algo > 3)
        FatalError("Unknown algorithm %d", Algo);
    OpenOutput(OutputPath());
    StartBits(&InStream);
    Capped = false;
    while (!Capped && GetBit() == 1)
        DecrunchOneBlock();
    EndBits(&InStream);
    CloseInput();
    CloseOutput();
}

bool DecrunchWithFill(uint8_t fill, FuzzBytes* out)
{
    Fill = fill;
    ResetSettings();
    const bool finished = RunGuarded(Decrunch);
    *out = ReadFileBytes(OutputPath());
    return finished;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInit();
    if (const char* max = getenv("FUZZ_MAX_BLOCK"))
        MaxBlock = atoi(max);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteInput(data, size);
    FuzzBytes first;
    FuzzBytes second;
    const bool firstFinished = DecrunchWithFill(0xA5, &first);
    const bool secondFinished = DecrunchWithFill(0x5A, &second);
    if (firstFinished != secondFinished)
        FuzzFailure("the same stream ended differently on a second run");
    if (first != second)
        FuzzFailure("decoded bytes depend on what the block buffer held before");
    return 0;
}
