#include "engine/engine.h"

#include <cstring>

#include "bwt/bwt.h"
#include "foundation/bitstream.h"
#include "lzh/lzh.h"
#include "ppm/ppm.h"

int Algo = kLZH;
int Order = 3;
int Delta = 0;
int Verbose = 0;
int MergeBlocks = 0;

uint8_t* Block = nullptr;
int N = 0;

namespace {

const char* const kMethodNames[] = {"STORE", "LZH", "BWT", "PPM"};
constexpr int kMethodCount = 4;

}  // namespace

int AlgoFromName(const char* name)
{
    if (name == nullptr)
        return kLZH;
    for (int id = 0; id < kMethodCount; id++) {
        if (strcmp(name, kMethodNames[id]) == 0)
            return id;
    }
    return -1;
}

const char* AlgoName(int id)
{
    return id >= 0 && id < kMethodCount ? kMethodNames[id] : nullptr;
}

void EncodeBlock()
{
    switch (Algo) {
    case kStore:
        EndBits(&OutStream);
        PutBlock(Block, N);
        StartBits(&OutStream);
        break;
    case kLZH:
        LZHEncode();
        break;
    case kBWT:
        BWTEncode();
        break;
    case kPPM:
        PPMEncode();
        break;
    default:
        break;
    }
}

void DecodeBlock()
{
    switch (Algo) {
    case kStore: {
        EndBits(&InStream);
        const int got = GetBlock(Block, N);
        // A short read leaves zeros, never what the heap held before.
        memset(Block + got, 0, static_cast<size_t>(N - got));
        StartBits(&InStream);
        break;
    }
    case kLZH:
        LZHDecode();
        break;
    case kBWT:
        BWTDecode();
        break;
    case kPPM:
        PPMDecode();
        break;
    default:
        break;
    }
}

void AllocBlock()
{
    Block = static_cast<uint8_t*>(Malloc(N, "Cruncher block"));
}

void FreeBlock()
{
    if (Block != nullptr) {
        Free(Block);
        Block = nullptr;
    }
}

void ReadBlock()
{
    N = GetBlock(Block, MaxBlockSize);
}

void WriteBlock()
{
    PutBlock(Block, N);
}

void ResetSettings()
{
    Algo = kLZH;
    Delta = 0;
    Order = 3;
    Verbose = 0;
}
