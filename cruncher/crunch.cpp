#include "cruncher/crunch.h"

#include <sys/stat.h>

#include <cstdio>

#include "cruncher/destination.h"
#include "engine/checksum.h"
#include "engine/engine.h"
#include "foundation/bitstream.h"

const char* Source = nullptr;
const char* Destination = nullptr;

namespace {

// Reading a file while replacing it makes no sense; when the destination is
// written directly (a device), the input would be gone before it is read.
void RefuseSameFile()
{
    if (Destination == nullptr)
        return;
    struct stat in;
    struct stat out;
    if (fstat(fileno(InStream.File), &in) != 0 || stat(Destination, &out) != 0)
        return;
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        FatalError("Source and destination are the same file \"%s\"", Destination);
}

void CrunchOneBlock()
{
    if (Verbose > 1)
        fprintf(stderr, "N = %d\n", N);
    PutBit(1);
    PutBits(25, static_cast<uint32_t>(N));
    const uint32_t crc = ComputeCRC(Block, N);
    if (Verbose > 1)
        fprintf(stderr, "CRC = 0x%08X\n", crc);
    if (Algo != kStore) {
        if (Delta == -1)
            Delta = GuessDelta(Block, N);
        if (Verbose > 1)
            fprintf(stderr, "Delta = %d\n", Delta);
        if (Delta != 0)
            DeltaEncode(Block, N);
    }
    EncodeBlock();
    if (Algo != kStore)
        PutBits(3, static_cast<uint32_t>(Delta));
    PutBits(16, crc >> 16);
    PutBits(16, crc & 0xFFFF);
}

void DecrunchOneBlock()
{
    N = static_cast<int>(GetBits(25));
    if (Verbose > 1)
        fprintf(stderr, "N = %d\n", N);
    AllocBlock();
    DecodeBlock();
    if (Algo != kStore) {
        Delta = static_cast<int>(GetBits(3));
        if (Verbose > 1)
            fprintf(stderr, "Delta = %d\n", Delta);
        if (Delta != 0)
            DeltaDecode(Block, N);
    }
    const uint32_t high = GetBits(16);
    const uint32_t stored = (high << 16) | GetBits(16);
    if (Verbose > 1)
        fprintf(stderr, "CRC = 0x%08X\n", stored);
    const uint32_t computed = ComputeCRC(Block, N);
    if (stored != computed)
        Error("Bad CRC (0x%08X exp 0x%08X found)", stored, computed);
    WriteBlock();
    FreeBlock();
}

}  // namespace

void Crunch()
{
    OpenInput(Source);
    N = MaxBlockSize;
    AllocBlock();
    RefuseSameFile();
    OpenDestination(Destination);
    PutByte('S');
    PutByte('C');
    PutByte('r');
    PutByte('0' + Algo);
    StartBits(&OutStream);
    while (!InputEnd()) {
        ReadBlock();
        if (N == 0)
            break;
        CrunchOneBlock();
        CheckDestination();
    }
    PutBit(0);
    EndBits(&OutStream);
    FreeBlock();
    FinishDestination();
    CloseInput();
}

void Decrunch()
{
    OpenInput(Source);
    if (GetByte() != 'S' || GetByte() != 'C' || GetByte() != 'r')
        FatalError("Not an SCr file");
    Algo = GetByte() - '0';
    if (Algo < 0 || Algo > 3)
        FatalError("Unknown algorithm %d", Algo);
    RefuseSameFile();
    OpenDestination(Destination);
    StartBits(&InStream);
    while (GetBit() == 1) {
        DecrunchOneBlock();
        CheckDestination();
    }
    EndBits(&InStream);
    CloseInput();
    FinishDestination();
}
