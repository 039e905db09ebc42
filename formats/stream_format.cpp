/*
 * Writes and reads the framed block stream. The writer gathers input in one block buffer, emits
 * the header with the first write, codes a block whenever the buffer fills, and closes with a zero
 * bit. The reader takes the header, then one block per call, undoing the steps in reverse: method
 * decoding, delta filter, checksum. Writer and reader must agree on field order and widths, since
 * nothing in the stream marks where a field starts. Failures stick in the shared report, which
 * both sides test before going on.
 */
#include "formats/stream_format.h"

#include <cstdlib>
#include <cstring>

#include "engine/checksum.h"

bool EncodeStreamBlock(BlockEncoder& coder, Report& report, BitWriter& out, uint8_t* block, int n,
                       const BlockSettings& settings, int* delta)
{
    const bool verbose = report.Verbose() > 1;
    if (verbose)
        report.Print("N = %d\n", n);
    out.PutBit(1);
    out.PutBits(25, static_cast<uint32_t>(n));
    // Taken before the delta filter changes the block in place, so it covers the original bytes;
    // the reader accordingly compares it after undoing the filter.
    const uint32_t crc = ComputeCRC(block, static_cast<size_t>(n));
    if (verbose)
        report.Print("CRC = 0x%08X\n", crc);
    const bool filtered = settings.Algo != kStore;
    if (filtered) {
        // The choice made on the first block stands for every later one.
        if (*delta == -1)
            *delta = GuessDelta(block, static_cast<size_t>(n));
        if (verbose)
            report.Print("Delta = %d\n", *delta);
        if (*delta != 0)
            DeltaEncode(block, static_cast<size_t>(n), *delta);
    }
    if (!coder.EncodeBlock(out, block, n, settings))
        return false;
    // Follows the method data, so the reader learns the distance only after decoding, just in time
    // to undo the filter. STORE blocks have no such field.
    if (filtered)
        out.PutBits(3, static_cast<uint32_t>(*delta));
    out.PutBits(16, crc >> 16);
    out.PutBits(16, crc & 0xFFFF);
    return true;
}

// ---- Writing ----

StreamWriter::StreamWriter(Report& report, const StreamSettings& settings, BitWriter::Sink sink, void* user)
    : report_(report), settings_(settings), out_(sink, user), coder_(report)
{
}

StreamWriter::~StreamWriter()
{
    Release(report_, block_, MaxBlockSize);
}

// The header goes out with the first input (or at the end, for none); the
// settings are checked there, before anything is written.
bool StreamWriter::Start()
{
    // Lets Write and Finish both call this unconditionally: the header and the buffer are made
    // once.
    if (started_)
        return true;
    const BlockSettings& block = settings_.Block;
    if (AlgoName(block.Algo) == nullptr)
        return report_.Fail(Status::kBadArgument, "Unknown algorithm %d", block.Algo);
    if (block.Algo != kStore && (settings_.Delta < -1 || settings_.Delta > kMaxStreamDelta))
        return report_.Fail(Status::kBadArgument, "Delta distance %d is out of range (0 to 7)", settings_.Delta);
    block_ = static_cast<uint8_t*>(Allocate(report_, MaxBlockSize, "Cruncher block"));
    if (block_ == nullptr)
        return false;
    out_.PutByte('S');
    out_.PutByte('C');
    out_.PutByte('r');
    out_.PutByte('0' + block.Algo);
    started_ = true;
    return CheckSink();
}

bool StreamWriter::CheckSink()
{
    if (out_.OutOfMemory())
        return report_.Fail(Status::kNoMemory, "Malloc(%d): malloc() = NULL", 1 << 16);
    if (out_.Failed())
        return report_.Fail(Status::kWriteFailed, "write error on the output");
    return true;
}

bool StreamWriter::CodeBlock()
{
    // Passing the address of the setting keeps the distance chosen on the first block, so -1 is
    // resolved once per stream.
    if (!EncodeStreamBlock(coder_, report_, out_, block_, filled_, settings_.Block, &settings_.Delta))
        return false;
    filled_ = 0;
    return CheckSink();
}

bool StreamWriter::Write(const uint8_t* data, size_t size)
{
    if (report_.Failed() || !Start())
        return false;
    // A full buffer is coded at once, so there is room for at least one byte on each pass. With
    // 2,097,000 bytes held and 500 given, 152 complete the block and 348 start the next.
    while (size > 0) {
        const size_t room = static_cast<size_t>(MaxBlockSize - filled_);
        const size_t take = size < room ? size : room;
        memcpy(block_ + filled_, data, take);
        filled_ += static_cast<int>(take);
        data += take;
        size -= take;
        if (filled_ == MaxBlockSize && !CodeBlock())
            return false;
    }
    return true;
}

bool StreamWriter::Finish()
{
    if (report_.Failed() || !Start())
        return false;
    // Input that ended exactly on a block boundary leaves nothing here, and empty input gives just
    // the header and the end bit.
    if (filled_ > 0 && !CodeBlock())
        return false;
    out_.PutBit(0);
    out_.AlignToByte();
    out_.Flush();
    return CheckSink();
}

// ---- Reading ----

StreamReader::StreamReader(Report& report) : report_(report), coder_(report) {}

StreamReader::~StreamReader()
{
    Release(report_, block_, capacity_);
}

bool StreamReader::ReadHeader(BitReader& in)
{
    if (in.GetByte() != 'S' || in.GetByte() != 'C' || in.GetByte() != 'r')
        return report_.Fail(Status::kDamaged, "Not an SCr file");
    // Input ending right after "SCr" gives -1 - 48 = -49, which the range test below rejects.
    method_ = in.GetByte() - '0';
    if (method_ < 0 || method_ > 3)
        return report_.Fail(Status::kDamaged, "Unknown algorithm %d", method_);
    return true;
}

// A buffer for blocks of n bytes, kept for the next ones. The system has
// always warned about the buffer of an empty block, once: Allocate does
// when there is no buffer yet.
bool StreamReader::Reserve(int n)
{
    if (n == 0 && block_ != nullptr)
        report_.Warning("Malloc(0)");
    // The null test matters for n = 0: a capacity of 0 would otherwise pass as enough with no
    // buffer there.
    if (capacity_ >= static_cast<size_t>(n) && block_ != nullptr)
        return true;
    Release(report_, block_, capacity_);
    // Cleared before allocating, so that after a failure the size still matches the null pointer.
    capacity_ = 0;
    block_ = static_cast<uint8_t*>(Allocate(report_, static_cast<size_t>(n), "Cruncher block"));
    if (block_ == nullptr)
        return false;
    capacity_ = static_cast<size_t>(n);
    return true;
}

StreamReader::Step StreamReader::DecodeBlock(BitReader& in, const uint8_t** data, size_t* size)
{
    const int flag = in.GetBit();
    // Tested before the flag is used: missing bits read as zeros, so a cut-off stream would
    // otherwise pass for one that ended properly.
    if (report_.Failed())
        return Step::kFailed;
    if (flag == 0)
        return Step::kEnd;
    const int n = static_cast<int>(in.GetBits(25));
    if (report_.Failed())
        return Step::kFailed;
    const bool verbose = report_.Verbose() > 1;
    if (verbose)
        report_.Print("N = %d\n", n);
    if (!Reserve(n))
        return Step::kFailed;
    const int made = coder_.DecodeBlock(in, method_, block_, n);
    if (made < 0)
        return Step::kFailed;
    if (method_ != kStore) {
        const int delta = static_cast<int>(in.GetBits(3));
        if (report_.Failed())
            return Step::kFailed;
        if (verbose)
            report_.Print("Delta = %d\n", delta);
        if (delta != 0)
            DeltaDecode(block_, static_cast<size_t>(made), delta);
    }
    // GetBits takes at most 25 bits, hence two halves; the first has its own statement because the
    // operands of | have no fixed order.
    const uint32_t high = in.GetBits(16);
    const uint32_t stored = (high << 16) | in.GetBits(16);
    if (report_.Failed())
        return Step::kFailed;
    if (verbose)
        report_.Print("CRC = 0x%08X\n", stored);
    // The checksum covers all n bytes, so a short block isn't compared and counts as damaged once.
    // With n = 1000 and 600 made, the message says 400 short and 600 bytes go out.
    if (made < n) {
        // Data that ends early makes no bytes that could pass for the rest:
        // only what it made goes out.
        report_.Error("Block of %d bytes ends %d bytes short", n, n - made);
        damaged_++;
    } else if (const uint32_t computed = ComputeCRC(block_, static_cast<size_t>(n)); stored != computed) {
        report_.Error("Bad CRC (0x%08X exp 0x%08X found)", stored, computed);
        damaged_++;
    }
    *data = block_;
    *size = static_cast<size_t>(made);
    return Step::kBlock;
}
