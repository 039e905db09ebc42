/*
 * Runs the block coders on the global Block, bridging the process-wide streams and the BitWriter
 * and BitReader that the coders use. EncodeBlock and DecodeBlock hand over the stream's leftover
 * bits, run the coder, then put the remaining bits back, so a block can start and end in the
 * middle of a byte. One set of coders, built on first use, serves both until ReleaseCoders.
 */
#include "engine/engine.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/checksum.h"
#include "foundation/bitstream.h"

int Algo = kLZH;
int Order = 3;
int Delta = 0;
int Verbose = 0;
int MergeBlocks = 0;

uint8_t* Block = nullptr;
int N = 0;

namespace {

void PrintMessage(void*, MessageKind kind, const char* text)
{
    switch (kind) {
    case MessageKind::kWarning:
        Warning("%s", text);
        break;
    case MessageKind::kError:
        Error("%s", text);
        break;
    case MessageKind::kVerbose:
        fputs(text, stderr);
        fflush(stderr);
        break;
    }
}

// The coders of the process, for the programs' one stream at a time.
struct Coders {
    // Must stay the first member: members are initialised in order, and both coders are
    // constructed from it.
    Report report{PrintMessage, nullptr, 0};
    BlockEncoder encoder{report};
    BlockDecoder decoder{report};
};

std::unique_ptr<Coders>& CodersHeld()
{
    static std::unique_ptr<Coders> coders;
    return coders;
}

Coders& ProcessCoders()
{
    std::unique_ptr<Coders>& coders = CodersHeld();
    if (coders == nullptr)
        coders = std::make_unique<Coders>();
    // Repeated on each call, since Verbose may change between blocks and an earlier failure must
    // not carry over.
    coders->report.SetVerbose(Verbose);
    coders->report.ClearFailure();
    return *coders;
}

// OutStream holds at most 31 pending bits between calls.
void MovePendingBits(BitWriter& to)
{
    uint64_t bits = OutStream.BitBuffer;
    for (int left = OutStream.BitCount; left > 0;) {
        // At most 25 bits go into one write, so 31 pending bits leave as 25, then 6. They sit at
        // the top of BitBuffer, and n is at least 1 here, which keeps the shift below 64.
        const int n = left < 25 ? left : 25;
        to.PutBits(n, static_cast<uint32_t>(bits >> (64 - n)));
        bits <<= n;
        left -= n;
    }
    OutStream.BitBuffer = 0;
    OutStream.BitCount = 0;
}

void TakeBackBits(BitWriter& from)
{
    from.SettleBytes();
    PutBlock(from.Data(), static_cast<int>(from.WholeBytes()));
    OutStream.BitBuffer = static_cast<uint64_t>(from.PendingByte()) << 56;
    OutStream.BitCount = from.PendingBits();
}

long ReadFromInStream(void*, uint8_t* buffer, size_t capacity)
{
    const int c = GetByte();
    (void)capacity;
    if (c < 0)
        return 0;
    buffer[0] = static_cast<uint8_t>(c);
    return 1;
}

}  // namespace

void EncodeBlock()
{
    if (Algo < 0 || Algo >= kMethodCount)
        return;
    Coders& coders = ProcessCoders();
    BitWriter out;
    MovePendingBits(out);
    const BlockSettings settings{Algo, Order, MergeBlocks != 0};
    if (!coders.encoder.EncodeBlock(out, Block, N, settings))
        FatalError("%s", coders.report.FailureText());
    // The next PPM block encoded starts from this order, not from the one given on the command
    // line.
    if (Algo == kPPM)
        Order = coders.encoder.LastOrder();
    TakeBackBits(out);
}

void DecodeBlock()
{
    if (Algo < 0 || Algo >= kMethodCount)
        return;
    Coders& coders = ProcessCoders();
    // The reader takes its bytes from InStream one by one and gives back
    // what it read ahead, within InStream's history of recent bytes.
    BitReader in(ReadFromInStream, nullptr, &coders.report);
    in.SetAcc(InStream.BitBuffer, InStream.BitCount);
    InStream.BitBuffer = 0;
    InStream.BitCount = 0;
    const int made = coders.decoder.DecodeBlock(in, Algo, Block, N);
    if (made < 0)
        FatalError("%s", coders.report.FailureText());
    // Bytes the data did not reach must not show what the heap held.
    memset(Block + made, 0, static_cast<size_t>(N - made));
    if (Algo == kPPM)
        Order = coders.decoder.LastOrder();
    // The bits read ahead are the rest of a byte, then whole bytes.
    const int whole = in.BitsAvailable() / 8;
    // With 19 bits available, whole is 2: Pos steps back over those two bytes and the buffered
    // ones, and the top 3 bits return to BitBuffer. With no bits left the mask is skipped, because
    // a shift by 64 is undefined.
    InStream.Pos -= whole + static_cast<int>(in.BufferedBytes());
    InStream.BitCount = in.BitsAvailable() % 8;
    InStream.BitBuffer = InStream.BitCount > 0 ? in.Acc() & (~uint64_t{0} << (64 - InStream.BitCount)) : 0;
}

void ReleaseCoders()
{
    CodersHeld().reset();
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
    // Block needs room for MaxBlockSize bytes whatever N was before, as the old N does not limit
    // the read.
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

void DeltaEncode(uint8_t* buffer, int length)
{
    DeltaEncode(buffer, static_cast<size_t>(length), Delta);
}

void DeltaDecode(uint8_t* buffer, int length)
{
    DeltaDecode(buffer, static_cast<size_t>(length), Delta);
}
