// The BWT method: block sorting, move-to-front, zero-run coding and
// Huffman blocks, chained in both directions.
//
// Data of one block: the index of the block's own rotation in 25 bits, then
// the Huffman block list of symbol_blocks.h. The block length travels in the
// container.

#include "bwt/bwt.h"

#include <cstdio>
#include <cstring>

#include "bwt/block_sort.h"
#include "bwt/mtf_rle.h"
#include "bwt/symbol_blocks.h"
#include "engine/engine.h"
#include "foundation/bitstream.h"
#include "foundation/messages.h"

namespace {

// The rotation index travels in 25 bits, so a block holds at most 2^25 bytes.
constexpr int kMaxBWTBlock = 1 << 25;

void CheckBlockLength(const char* function)
{
    if (N > kMaxBWTBlock)
        FatalError("N (%d) > %d in %s", N, kMaxBWTBlock, function);
}

void PrintIndex()
{
    if (Verbose >= 2)
        fprintf(stderr, "I = %d\n", RotationIndex);
}

}  // namespace

void BWTEncode()
{
    CheckBlockLength("BWTEncode()");
    if (N == 0) {
        // An empty block codes as an empty symbol list, which decodes to 0
        // bytes, rather than stopping the run half way through its output.
        RotationIndex = 0;
        PrintIndex();
        PutBits(25, 0);
        SendEmptyHufBlock();
        return;
    }
    AllocSuffix();
    SortRotations();
    AllocLast();
    BuildLast();
    FreeSuffix();
    PrintIndex();
    PutBits(25, static_cast<uint32_t>(RotationIndex));
    MoveToFront(Last, N);
    AllocHufBlock();
    CodeRLE();
    SendHufBlock();
    FreeHufBlock();
    FreeLast();
}

void BWTDecode()
{
    CheckBlockLength("BWTDecode()");
    RotationIndex = static_cast<int>(GetBits(25));
    PrintIndex();
    AllocLast();
    AllocHufBlock();
    ReceiveHufBlock();
    DecodeRLE();
    FreeHufBlock();
    UndoMoveToFront(Last, N);
    if (RotationIndex < N) {
        AllocArray();
        CountLast();
        UnsortBlock();
        FreeArray();
    } else if (N > 0) {
        // Only damaged data names a rotation past the block: nothing can be
        // rebuilt, and the zeros fail the block's checksum.
        memset(Block, 0, static_cast<size_t>(N));
    }
    FreeLast();
}
