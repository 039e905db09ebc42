// Bit streams: the two global streams through which all coded data passes.
//
// Everything is read from InStream (the Get family) and written to OutStream
// (the Put family). Bits go most significant first and are packed across
// byte boundaries. Between StartBits and EndBits a stream is in bit mode;
// byte, word, long and block operations are used only outside it.
//
// Call order: OpenInput/OpenOutput, StartBits, Get/Put bits, EndBits,
// byte-level operations, ..., CloseInput/CloseOutput.
//
// Both streams keep their own byte buffer over the file. Leaving bit mode on
// input gives back the whole bytes the bit buffer had fetched ahead, so the
// file position is always the byte boundary after the last bit consumed.
#pragma once

#include <cstdint>
#include <cstdio>

#include "foundation/messages.h"

struct Stream {
    int Mode;            // 1 = input, 2 = output, 0 = closed
    FILE* File;          // the open file, or standard input / output
    uint64_t BitBuffer;  // pending bits, left-aligned at bit 63
    int BitCount;        // number of pending bits in BitBuffer
    uint8_t* Buffer;     // byte buffer over File (first kLookback bytes: history)
    int Pos;             // next byte of Buffer to read / first free byte to write
    int Len;             // end of the valid bytes of Buffer (input)
    bool AtEnd;          // a read on the input has met the end of the file
};

extern Stream InStream;
extern Stream OutStream;

// Opening and closing. A null path means standard input / output. Each open
// failure is fatal with the path in the message, and so is a read error on
// the input: it is never taken for the end of the file.
void OpenInput(const char* path);
bool InputEnd();  // true only after a read has met the end of the file
void CloseInput();
void OpenOutput(const char* path);  // creates or truncates
void OpenAppend(const char* path);  // existing file, for update, at its end
void OpenOutputFile(FILE* file);    // a file the caller opened (a temporary one)
void CloseOutput();                 // does not flush pending bits

// Positions, for containers that walk or rewrite a file. They account for the
// byte buffers; the seeks return 0 on success like fseek. Not in bit mode.
int SeekInput(long offset, int whence);
long TellInput();
int SeekOutput(long offset, int whence);
long TellOutput();
// Writes the buffered bytes to the file; false when the file has reported an
// error at any time (a full disk, a closed pipe).
bool FlushOutput();

void StartBits(Stream* stream);
void EndBits(Stream* stream);

// Byte level. GetByte returns -1 at the end of the file; GetWord and GetLong
// do not check, so a read past the end yields all bits set.
int GetByte();
int GetWord();
int GetLong();
int GetBlock(void* buffer, int n);  // bytes read; short only at the end
void PutByte(int c);
void PutWord(int v);
void PutLong(uint32_t v);
void PutBlock(const void* buffer, int n);

// Slow paths of the inline operations below.
int RefillInput();  // next byte after refilling the buffer, or -1 at the end
void FlushOutputBuffer();
[[noreturn]] void UnexpectedEnd(const char* function);

// Bits. GetBits takes 1 <= n <= 25 and PutBits 0 <= n <= 25; PutBits does
// not mask value.
inline int FetchByte()
{
    Stream& s = InStream;
    if (s.Pos < s.Len)
        return s.Buffer[s.Pos++];
    return RefillInput();
}

inline int GetBit()
{
    Stream& s = InStream;
    if (s.BitCount == 0) {
        const int c = FetchByte();
        if (c < 0)
            UnexpectedEnd("GetBit()");
        s.BitBuffer = static_cast<uint64_t>(c) << 56;
        s.BitCount = 8;
    }
    const int bit = static_cast<int>(s.BitBuffer >> 63);
    s.BitBuffer <<= 1;
    s.BitCount--;
    return bit;
}

inline uint32_t GetBits(int n)
{
    Stream& s = InStream;
    while (s.BitCount < n) {
        const int c = FetchByte();
        if (c < 0)
            UnexpectedEnd("GetBits()");
        s.BitBuffer |= static_cast<uint64_t>(c) << (56 - s.BitCount);
        s.BitCount += 8;
    }
    const auto value = static_cast<uint32_t>(s.BitBuffer >> (64 - n));
    s.BitBuffer <<= n;
    s.BitCount -= n;
    return value;
}

inline void PutByteFast(int c)
{
    Stream& s = OutStream;
    if (s.Pos == s.Len)
        FlushOutputBuffer();
    s.Buffer[s.Pos++] = static_cast<uint8_t>(c);
}

inline void PutBits(int n, uint32_t value)
{
    Stream& s = OutStream;
    // Shifting by 63 - n - BitCount and then by 1 is defined for n = 0 too.
    s.BitBuffer |= (static_cast<uint64_t>(value) << 1) << (63 - n - s.BitCount);
    s.BitCount += n;
    // Whole bytes leave the buffer four at a time; at most 31 bits stay.
    if (s.BitCount >= 32) {
        PutByteFast(static_cast<int>(s.BitBuffer >> 56));
        PutByteFast(static_cast<int>(s.BitBuffer >> 48) & 0xFF);
        PutByteFast(static_cast<int>(s.BitBuffer >> 40) & 0xFF);
        PutByteFast(static_cast<int>(s.BitBuffer >> 32) & 0xFF);
        s.BitBuffer <<= 32;
        s.BitCount -= 32;
    }
}

inline void PutBit(int bit)
{
    PutBits(1, static_cast<uint32_t>(bit));
}

// ---- Unchecked fast reading, for table-driven decoders ----
// FillBitBuffer tops the bit buffer up to more than 56 bits, as far as the
// file goes; reaching its end there is not a read the caller made.
// PeekBits(n), 1 <= n <= 32, returns the next n bits without consuming them; bits
// past the end of the file read as zeros and raise no error. SkipBits(n)
// consumes n bits that a PeekBits has made available, and is fatal with the
// GetBits message when they run past the end of the file.
inline void FillBitBuffer()
{
    Stream& s = InStream;
    while (s.BitCount <= 56) {
        int c;
        if (s.Pos < s.Len) {
            c = s.Buffer[s.Pos++];
        } else {
            c = RefillInput();
            if (c < 0) {
                s.AtEnd = false;
                return;
            }
        }
        s.BitBuffer |= static_cast<uint64_t>(c) << (56 - s.BitCount);
        s.BitCount += 8;
    }
}

inline uint32_t PeekBits(int n)
{
    FillBitBuffer();
    return static_cast<uint32_t>(InStream.BitBuffer >> 32) >> (32 - n);
}

inline void SkipBits(int n)
{
    Stream& s = InStream;
    if (s.BitCount < n)
        UnexpectedEnd("GetBits()");
    s.BitBuffer <<= n;
    s.BitCount -= n;
}
