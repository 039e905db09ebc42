/*
 * Buffers bytes between the callers and two C files, one read and one written, in process-wide
 * state. Input arrives in reads of up to 64 KiB behind a short history, so bytes fetched too early
 * are handed back by moving Pos down; output gathers until the buffer is full, a block does not
 * fit or a position is asked for. The C file runs ahead of the reader and behind the writer, which
 * seeks and tells allow for. Input errors end the run at once, while a failed write is remembered
 * until FlushOutput reports it.
 */
#include "foundation/bitstream.h"

#include <cstdlib>
#include <cstring>

Stream InStream;
Stream OutStream;

namespace {

constexpr int kBufferSize = 1 << 16;
// Bytes of history kept in front of a refilled input buffer: EndBits gives
// back at most the 7 whole bytes a PeekBits can hold beyond the current one,
// a block decoder what it read ahead (a bit buffer and a few bytes).
constexpr int kLookback = 64;

uint8_t InBuffer[kLookback + kBufferSize];
uint8_t OutBuffer[kBufferSize];
bool OutputFailed = false;
bool FlushRegistered = false;
const char* InputName = "<stdin>";  // for the read error message

// exit runs this before stdio closes its files, so the bytes still get through. Mode is 0 after
// CloseOutput, which keeps a closed file out of it.
void FlushAtExit()
{
    if (OutStream.Mode == 2)
        FlushOutputBuffer();
}

// Empty means Pos == Len, so the next FetchByte refills. Pending bits are left alone, hence no
// seek in bit mode.
void ResetInputBuffer()
{
    InStream.Buffer = InBuffer;
    InStream.Pos = kLookback;
    InStream.Len = kLookback;
    InStream.AtEnd = false;
}

// A failed read would otherwise look like the end of the file, and the run
// would go on with a short input.
void CheckRead(FILE* file)
{
    if (ferror(file))
        FatalError("Couldn't read file \"%s\"", InputName);
}

}  // namespace

void OpenOutputFile(FILE* file)
{
    OutStream.Mode = 2;
    OutStream.File = file;
    OutStream.Buffer = OutBuffer;
    OutStream.Pos = 0;
    OutStream.Len = kBufferSize;
    OutputFailed = false;
    if (!FlushRegistered) {
        atexit(FlushAtExit);  // a fatal error still writes what was put
        FlushRegistered = true;
    }
}

void UnexpectedEnd(const char* function)
{
    FatalError("%s: unexpected EOF in input stream", function);
}

void OpenInput(const char* path)
{
    InStream.Mode = 1;
    InStream.File = path != nullptr ? fopen(path, "rb") : stdin;
    if (InStream.File == nullptr)
        FatalError("Couldn't open file \"%s\" for reading", path);
    // Only the pointer is kept: path has to stay valid while the input is read.
    InputName = path != nullptr ? path : "<stdin>";
    ResetInputBuffer();
}

bool InputEnd()
{
    return InStream.AtEnd;
}

void CloseInput()
{
    if (InStream.File != nullptr)
        fclose(InStream.File);
    InStream.File = nullptr;
    InStream.Mode = 0;
}

// Called once Pos has reached Len. After a read of 10 bytes Len is 74, and the history moves from
// offset 10 to 0, overlapping itself as memmove allows. The first new byte counts as consumed.
int RefillInput()
{
    Stream& s = InStream;
    if (s.File == nullptr) {
        s.AtEnd = true;
        return -1;
    }
    // Keep the last bytes read in front, for EndBits to give back.
    memmove(InBuffer, InBuffer + s.Len - kLookback, kLookback);
    const size_t got = fread(InBuffer + kLookback, 1, kBufferSize, s.File);
    s.Pos = kLookback;
    s.Len = kLookback + static_cast<int>(got);
    if (got == 0) {
        CheckRead(s.File);
        s.AtEnd = true;
        return -1;
    }
    return InBuffer[s.Pos++];
}

// The file stands at the end of what was buffered, not where the reader is: with 100 bytes unread,
// a relative move of 10 becomes -90.
int SeekInput(long offset, int whence)
{
    if (whence == SEEK_CUR)
        offset -= InStream.Len - InStream.Pos;
    const int result = fseek(InStream.File, offset, whence);
    ResetInputBuffer();
    return result;
}

long TellInput()
{
    const long position = ftell(InStream.File);
    return position < 0 ? position : position - (InStream.Len - InStream.Pos);
}

void OpenOutput(const char* path)
{
    FILE* const file = path != nullptr ? fopen(path, "wb") : stdout;
    if (file == nullptr)
        FatalError("Couldn't open file \"%s\" for writing", path);
    OpenOutputFile(file);
}

// Opened for update and not in append mode, which would send each write to the end whatever
// SeekOutput says.
void OpenAppend(const char* path)
{
    FILE* const file = fopen(path, "rb+");
    if (file == nullptr || fseek(file, 0, SEEK_END) != 0)
        FatalError("Couldn't open file \"%s\" for appending", path);
    OpenOutputFile(file);
}

void FlushOutputBuffer()
{
    Stream& s = OutStream;
    if (s.Pos > 0 && s.File != nullptr) {
        if (fwrite(s.Buffer, 1, static_cast<size_t>(s.Pos), s.File) != static_cast<size_t>(s.Pos))
            OutputFailed = true;
    }
    // Emptied after a failed write too: PutByteFast counts on finding room and does not test
    // again.
    s.Pos = 0;
}

bool FlushOutput()
{
    FlushOutputBuffer();
    if (OutStream.File == nullptr)
        return !OutputFailed;
    if (fflush(OutStream.File) != 0 || ferror(OutStream.File))
        OutputFailed = true;
    return !OutputFailed;
}

void CloseOutput()
{
    FlushOutputBuffer();
    if (OutStream.File != nullptr)
        fclose(OutStream.File);
    OutStream.File = nullptr;
    OutStream.Mode = 0;
}

int SeekOutput(long offset, int whence)
{
    FlushOutputBuffer();
    return fseek(OutStream.File, offset, whence);
}

long TellOutput()
{
    FlushOutputBuffer();
    return ftell(OutStream.File);
}

void StartBits(Stream* stream)
{
    stream->BitBuffer = 0;
    stream->BitCount = 0;
}

// With 11 bits pending on output, two bytes go out and BitCount ends at -5, hence the reset below.
// On input, 19 pending bits give back two whole bytes; the other 3 belong to a byte already begun
// and are dropped.
void EndBits(Stream* stream)
{
    if (stream->Mode == 2) {
        // Pending whole bytes, then the last partial byte padded with zeros.
        while (stream->BitCount > 0) {
            PutByteFast(static_cast<int>(stream->BitBuffer >> 56));
            stream->BitBuffer <<= 8;
            stream->BitCount -= 8;
        }
    } else if (stream->Mode == 1) {
        // Whole bytes fetched ahead by PeekBits go back to the buffer.
        stream->Pos -= stream->BitCount / 8;
    }
    stream->BitBuffer = 0;
    stream->BitCount = 0;
}

int GetByte()
{
    return FetchByte();
}

int GetWord()
{
    const int high = GetByte();
    const int low = GetByte();
    return (high << 8) | low;
}

int GetLong()
{
    const int b3 = GetByte();
    const int b2 = GetByte();
    const int b1 = GetByte();
    const int b0 = GetByte();
    return static_cast<int>((static_cast<uint32_t>(b3) << 24) | (static_cast<uint32_t>(b2) << 16) |
                            (static_cast<uint32_t>(b1) << 8) | static_cast<uint32_t>(b0));
}

int GetBlock(void* buffer, int n)
{
    Stream& s = InStream;
    auto* const out = static_cast<uint8_t*>(buffer);
    int done = s.Len - s.Pos < n ? s.Len - s.Pos : n;
    memcpy(out, s.Buffer + s.Pos, static_cast<size_t>(done));
    s.Pos += done;
    if (done < n && s.File != nullptr) {
        // Large reads bypass the buffer; keep the history for EndBits valid.
        const size_t got = fread(out + done, 1, static_cast<size_t>(n - done), s.File);
        if (got < static_cast<size_t>(n - done))
            CheckRead(s.File);
        done += static_cast<int>(got);
        if (got > 0) {
            // The last bytes delivered, at most kLookback, are placed just before Pos, where a
            // step back looks for them.
            const int keep = done < kLookback ? done : kLookback;
            memcpy(InBuffer + kLookback - keep, out + done - keep, static_cast<size_t>(keep));
            s.Pos = s.Len = kLookback;
        }
    }
    if (done < n)
        s.AtEnd = true;
    return done;
}

void PutByte(int c)
{
    PutByteFast(c);
}

void PutWord(int v)
{
    PutByteFast((v >> 8) & 0xFF);
    PutByteFast(v & 0xFF);
}

void PutLong(uint32_t v)
{
    PutByteFast(static_cast<int>(v >> 24));
    PutByteFast(static_cast<int>(v >> 16) & 0xFF);
    PutByteFast(static_cast<int>(v >> 8) & 0xFF);
    PutByteFast(static_cast<int>(v) & 0xFF);
}

// A block that does not fit goes to the file directly, behind the buffered bytes to keep the
// order: ten bytes with four free cause a flush, then a write of ten.
void PutBlock(const void* buffer, int n)
{
    Stream& s = OutStream;
    const auto* const in = static_cast<const uint8_t*>(buffer);
    if (n <= s.Len - s.Pos) {
        memcpy(s.Buffer + s.Pos, in, static_cast<size_t>(n));
        s.Pos += n;
        return;
    }
    FlushOutputBuffer();
    if (s.File != nullptr && fwrite(in, 1, static_cast<size_t>(n), s.File) != static_cast<size_t>(n))
        OutputFailed = true;
}
