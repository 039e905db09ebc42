// Move-to-front and run-length stages of the BWT method: between the last
// column and the Huffman coder, bytes become 16-bit symbols of a 257-symbol
// alphabet, and back.
//
// Symbols: 0 and 1 are the digits 1 and 2 of a run of zeros written in
// bijective base 2, least significant first; 2..256 stand for the
// move-to-front values 1..255. Encoding: MoveToFront(Last, N),
// AllocHufBlock, CodeRLE. Decoding: AllocHufBlock, (symbols read),
// DecodeRLE, UndoMoveToFront(Last, N).
#pragma once

#include <cstdint>

// The symbol buffer and the number of symbols in it.
extern uint16_t* HufBlock;
extern int HufBlockSize;

// Room for the symbols of N bytes (a run of r zeros takes at most r
// symbols, so never more than N); HufBlockSize = 0. Fatal
// "AllocHufBlock(): malloc() = NULL" on failure.
void AllocHufBlock();
// Releases HufBlock; harmless when it is gone.
void FreeHufBlock();
// The number of symbols HufBlock has room for.
int HufBlockCapacity();

// Replaces each of the `length` bytes of `buffer` by its index in a recency
// list that starts as the identity and moves every byte used to the front.
void MoveToFront(uint8_t* buffer, int length);
// The inverse of MoveToFront, in place; any bytes are valid.
void UndoMoveToFront(uint8_t* buffer, int length);

// Codes the N move-to-front indices in Last as symbols into HufBlock.
void CodeRLE();
// Rebuilds Last[0..N) from HufBlock[0..HufBlockSize). Untrusted symbols:
// when they do not make exactly N bytes it ends the run with "BlockPos (%d)
// != N (%d) in DecodeRLE()" before writing past Last[N-1].
void DecodeRLE();
