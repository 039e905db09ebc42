// The bit streams: bit order, padding, read-back, end of input and the
// position after leaving bit mode.

#include <gtest/gtest.h>

#include "foundation/bitstream.h"
#include "test_util.h"

namespace {

// Runs `write` against OutStream opened on a temporary file and returns the
// bytes written.
template <typename Write>
Bytes Written(Write write)
{
    TempDir dir;
    const std::string path = dir.File("out");
    OpenOutput(path.c_str());
    // Bit mode is entered here, but leaving it is up to the callback: those that put single bits
    // call EndBits to pad the last byte.
    StartBits(&OutStream);
    write();
    CloseOutput();
    // The file is read after the close, so buffered bytes are in it, and before the temporary
    // folder goes out of scope.
    return ReadFile(path);
}

// Opens InStream on a temporary file holding `bytes`; the file is removed
// at once (the stream keeps it open).
void OpenInputOn(const Bytes& bytes)
{
    TempDir dir;
    const std::string path = dir.File("in");
    WriteFile(path, bytes);
    OpenInput(path.c_str());
    StartBits(&InStream);
}

TEST(BitStream, BitLevelExamples)
{
    EXPECT_EQ(Written([] {
                  // The first bit written is the highest of the byte: 101 followed by 00001 gives
                  // 10100001, or 0xA1.
                  PutBits(3, 5);
                  PutBits(5, 1);
                  EndBits(&OutStream);
              }),
              Bytes{0xA1});
    EXPECT_EQ(Written([] {
                  PutBit(1);
                  EndBits(&OutStream);
              }),
              Bytes{0x80});
    // With no bits pending, EndBits adds no padding byte.
    EXPECT_EQ(Written([] { EndBits(&OutStream); }), Bytes{});
    // 7 pending bits and 25 more make exactly four bytes.
    EXPECT_EQ(Written([] {
                  PutBits(7, 0x7F);
                  // The value is 24 ones and a zero. After the seven pending ones that makes 31
                  // ones and a zero, with nothing left to pad.
                  PutBits(25, 0x1FFFFFE);
                  EndBits(&OutStream);
              }),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFE}));
}

TEST(BitStream, WordsAndLongsAreBigEndian)
{
    EXPECT_EQ(Written([] {
                  PutWord(0x1234);
                  PutLong(0x89ABCDEF);
                  PutByte(7);
              }),
              (Bytes{0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF, 7}));
}

TEST(BitStream, ReadsBackWhatWasWrittenAndResumesBytesAfterPadding)
{
    // Random widths and values, then a raw byte after the padded last byte.
    const Bytes widths = RandomBytes(5000, 7, 25);
    const Bytes seeds = RandomBytes(5000 * 4, 9);
    // Joins four seed bytes, lowest first, and keeps the low n bits, so that writing and reading
    // work out the same value. A width byte of 2 gives n = 3 and the mask 7.
    auto valueAt = [&](size_t i) {
        const uint32_t raw = seeds[4 * i] | seeds[4 * i + 1] << 8 | seeds[4 * i + 2] << 16 | seeds[4 * i + 3] << 24;
        const int n = widths[i] + 1;
        return raw & ((1u << n) - 1);
    };
    const Bytes data = Written([&] {
        for (size_t i = 0; i < widths.size(); i++)
            PutBits(widths[i] + 1, valueAt(i));
        PutBit(1);
        // Padding puts the raw byte on a byte boundary, whatever the random widths add up to.
        EndBits(&OutStream);
        PutByte(0x5A);
    });
    OpenInputOn(data);
    for (size_t i = 0; i < widths.size(); i++)
        ASSERT_EQ(GetBits(widths[i] + 1), valueAt(i)) << i;
    EXPECT_EQ(GetBit(), 1);
    // The reader has to drop the same padding, or the next byte would not be 0x5A.
    EndBits(&InStream);
    uint8_t next = 0;
    EXPECT_EQ(GetBlock(&next, 1), 1);
    EXPECT_EQ(next, 0x5A);
    CloseInput();
}

TEST(BitStream, LeavingBitModeAfterPeekingReturnsToTheByteBoundary)
{
    OpenInputOn(Bytes{0xA5, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    // Peeking 16 bits reads into the second byte without using it up. Skipping 101 and reading
    // 00101 then uses exactly the first byte, 0xA5, so EndBits must hand 0x11 back to the byte
    // reads.
    EXPECT_EQ(PeekBits(16), 0xA511u);
    SkipBits(3);
    EXPECT_EQ(GetBits(5), 0x05u);
    EndBits(&InStream);
    EXPECT_EQ(GetByte(), 0x11);
    EXPECT_EQ(GetWord(), 0x2233);
    EXPECT_FALSE(InputEnd());
    CloseInput();
}

TEST(BitStream, InputEndTurnsTrueOnlyAfterAFailedRead)
{
    OpenInputOn(Bytes{1, 2});
    EXPECT_EQ(GetWord(), 0x0102);
    EXPECT_FALSE(InputEnd());
    // Both bytes are used up by the first word. Reading exactly to the end does not set the end
    // flag; this failed read does.
    EXPECT_EQ(GetWord(), -1);
    EXPECT_TRUE(InputEnd());
    CloseInput();
}

TEST(BitStream, PeekingPastTheEndIsNoRead)
{
    OpenInputOn(Bytes{0xFF});
    // The eight bits missing past the end are peeked as zeros.
    EXPECT_EQ(PeekBits(16), 0xFF00u);
    EXPECT_FALSE(InputEnd());
    // Skipping the eight real bits is still allowed; a ninth would be fatal, as the death test
    // below shows.
    SkipBits(8);
    CloseInput();
}

TEST(BitStreamDeathTest, EndOfInputInsideBitsIsFatal)
{
    // Each statement runs in a child process, so neither its exit nor its open stream touches this
    // one. The anchors make the pattern cover the whole error output.
    EXPECT_EXIT(
        {
            OpenInputOn(Bytes{});
            GetBit();
        },
        testing::ExitedWithCode(1), "^FATAL ERROR : GetBit\\(\\): unexpected EOF in input stream !!!\n$");
    EXPECT_EXIT(
        {
            OpenInputOn(Bytes{0x12});
            GetBits(16);
        },
        testing::ExitedWithCode(1), "^FATAL ERROR : GetBits\\(\\): unexpected EOF in input stream !!!\n$");
    // The peek succeeds with zeros filled in, and the failure comes only when nine bits are
    // skipped and eight exist. The message names GetBits() for a skip too.
    EXPECT_EXIT(
        {
            OpenInputOn(Bytes{0x12});
            PeekBits(16);
            SkipBits(9);
        },
        testing::ExitedWithCode(1), "GetBits\\(\\): unexpected EOF");
}

TEST(BitStreamDeathTest, OpenFailuresNameThePath)
{
    // The folder is missing, so opening for writing or appending, which could otherwise create the
    // file, fails as well.
    EXPECT_EXIT(OpenInput("/nonexistent/a"), testing::ExitedWithCode(1),
                "^FATAL ERROR : Couldn't open file \"/nonexistent/a\" for reading !!!\n$");
    EXPECT_EXIT(OpenOutput("/nonexistent/b"), testing::ExitedWithCode(1),
                "^FATAL ERROR : Couldn't open file \"/nonexistent/b\" for writing !!!\n$");
    EXPECT_EXIT(OpenAppend("/nonexistent/c"), testing::ExitedWithCode(1),
                "^FATAL ERROR : Couldn't open file \"/nonexistent/c\" for appending !!!\n$");
}

TEST(BitStreamDeathTest, FatalErrorKeepsTheBytesAlreadyWritten)
{
    TempDir dir;
    const std::string path = dir.File("partial");
    // The child never closes the output itself, so the four bytes must reach the file on the way
    // out through FatalError. The empty pattern accepts any message.
    EXPECT_EXIT(
        {
            OpenOutput(path.c_str());
            PutBlock("kept", 4);
            FatalError("stop");
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(ReadFile(path), ToBytes("kept"));
}

TEST(BitStream, AppendAndRewriteInPlace)
{
    TempDir dir;
    const std::string path = dir.File("f");
    WriteFile(path, ToBytes("0123456789"));
    OpenAppend(path.c_str());
    EXPECT_EQ(TellOutput(), 10);
    PutBlock("ab", 2);
    // The X must land at offset 2 and replace the digit there. A stream opened with C's "a" mode
    // would put it at the end despite the seek.
    EXPECT_EQ(SeekOutput(2, SEEK_SET), 0);
    PutByte('X');
    EXPECT_TRUE(FlushOutput());
    CloseOutput();
    EXPECT_EQ(ReadFile(path), ToBytes("01X3456789ab"));

    OpenInput(path.c_str());
    EXPECT_EQ(GetByte(), '0');
    EXPECT_EQ(TellInput(), 1);
    EXPECT_EQ(SeekInput(10, SEEK_SET), 0);
    EXPECT_EQ(GetWord(), ('a' << 8) | 'b');
    // Reading the word at 10 leaves the position at 12, and three back is 9, where the last digit
    // stands.
    EXPECT_EQ(SeekInput(-3, SEEK_CUR), 0);
    EXPECT_EQ(GetByte(), '9');
    CloseInput();
}

}  // namespace
