// SPDX-License-Identifier: MIT
// The bit writer and reader: bit order, padding, read-back from memory and
// from a source in any pieces, the end of the input, and bits joined at any
// offset.

#include <gtest/gtest.h>

#include "codec_util.h"
#include "test_util.h"

namespace {

template <typename Write>
Bytes Written(Write write)
{
    BitWriter w;
    write(w);
    return BytesOf(w);
}

TEST(Bits, BitLevelExamples)
{
    EXPECT_EQ(Written([](BitWriter& w) {
                  w.PutBits(3, 5);
                  w.PutBits(5, 1);
              }),
              Bytes{0xA1});
    EXPECT_EQ(Written([](BitWriter& w) { w.PutBit(1); }), Bytes{0x80});
    EXPECT_EQ(Written([](BitWriter&) {}), Bytes{});
    // 7 pending bits and 25 more make exactly four bytes.
    EXPECT_EQ(Written([](BitWriter& w) {
                  w.PutBits(7, 0x7F);
                  w.PutBits(25, 0x1FFFFFE);
              }),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFE}));
    EXPECT_EQ(Written([](BitWriter& w) {
                  w.PutWord(0x1234);
                  w.PutLong(0x89ABCDEF);
                  w.PutByte(7);
              }),
              (Bytes{0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF, 7}));
}

struct Pieces {
    const Bytes* data;
    size_t at;
    size_t piece;
};

long ReadPieces(void* user, uint8_t* buffer, size_t capacity)
{
    auto* const p = static_cast<Pieces*>(user);
    const size_t n = std::min({capacity, p->piece, p->data->size() - p->at});
    if (n > 0)
        memcpy(buffer, p->data->data() + p->at, n);
    p->at += n;
    return static_cast<long>(n);
}

// Random widths and values, then a raw byte after the padded last byte; read
// back from memory and from sources that hand over 1, 7 and 4096 bytes.
TEST(Bits, ReadsBackWhatWasWrittenAndResumesBytesAfterPadding)
{
    const Bytes widths = RandomBytes(5000, 7, 25);
    const Bytes seeds = RandomBytes(5000 * 4, 9);
    auto valueAt = [&](size_t i) {
        const uint32_t raw = seeds[4 * i] | seeds[4 * i + 1] << 8 | seeds[4 * i + 2] << 16 | seeds[4 * i + 3] << 24;
        const int n = widths[i] + 1;
        return raw & ((1u << n) - 1);
    };
    const Bytes data = Written([&](BitWriter& w) {
        for (size_t i = 0; i < widths.size(); i++)
            w.PutBits(widths[i] + 1, valueAt(i));
        w.PutBit(1);
        w.AlignToByte();
        w.PutByte(0x5A);
    });
    for (const size_t piece : {size_t{0}, size_t{1}, size_t{7}, size_t{4096}}) {
        CapturedReport report;
        Pieces source{&data, 0, piece};
        BitReader fromMemory(data.data(), data.size(), &report);
        BitReader fromSource(ReadPieces, &source, &report);
        BitReader& in = piece == 0 ? fromMemory : fromSource;
        for (size_t i = 0; i < widths.size(); i++)
            ASSERT_EQ(in.GetBits(widths[i] + 1), valueAt(i)) << i << " in pieces of " << piece;
        EXPECT_EQ(in.GetBit(), 1);
        in.AlignToByte();
        EXPECT_EQ(in.GetByte(), 0x5A);
        EXPECT_EQ(in.GetByte(), -1);
        EXPECT_TRUE(in.AtEnd());
        EXPECT_FALSE(report.Failed());
    }
}

TEST(Bits, LeavingBitModeAfterPeekingReturnsToTheByteBoundary)
{
    const Bytes data{0xA5, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    BitReader in(data.data(), data.size(), nullptr);
    EXPECT_EQ(in.PeekBits(16), 0xA511u);
    in.SkipBits(3, "GetBits()");
    EXPECT_EQ(in.GetBits(5), 0x05u);
    in.AlignToByte();
    EXPECT_EQ(in.GetByte(), 0x11);
    EXPECT_EQ(in.GetByte(), 0x22);
    EXPECT_EQ(in.BitPosition(), 24u);
}

// Past the end the reader goes on with zero bits and names the first read
// that ran out; peeking past the end is no read.
TEST(Bits, TheEndOfTheInputFailsTheReportOnce)
{
    const Bytes data{0xFF};
    CapturedReport report;
    BitReader in(data.data(), data.size(), &report);
    EXPECT_EQ(in.PeekBits(16), 0xFF00u);
    EXPECT_FALSE(report.Failed());
    EXPECT_EQ(in.GetBits(6), 0x3Fu);
    EXPECT_EQ(in.GetBits(4), 0xCu);  // two real bits, two zeros
    EXPECT_EQ(report.GetStatus(), Status::kDamaged);
    EXPECT_STREQ(report.FailureText(), "GetBits(): unexpected EOF in input stream");
    EXPECT_EQ(in.GetBit(), 0);
    EXPECT_STREQ(report.FailureText(), "GetBits(): unexpected EOF in input stream");

    CapturedReport bitReport;
    BitReader bits(data.data(), 0, &bitReport);
    EXPECT_EQ(bits.GetBit(), 0);
    EXPECT_STREQ(bitReport.FailureText(), "GetBit(): unexpected EOF in input stream");
}

long FailingSource(void*, uint8_t*, size_t)
{
    return -1;
}

TEST(Bits, AFailedSourceIsNoEndOfInput)
{
    CapturedReport report;
    BitReader in(FailingSource, nullptr, &report);
    in.GetBits(8);
    EXPECT_TRUE(in.SourceFailed());
    EXPECT_EQ(report.GetStatus(), Status::kReadFailed);
}

// Bits coded apart and joined: the same bytes as written in one go.
TEST(Bits, AppendedBitsJoinAtAnyOffset)
{
    const Bytes values = RandomBytes(3000, 4);
    for (const int lead : {0, 1, 5, 8, 13}) {
        BitWriter whole;
        BitWriter joined;
        BitWriter part;
        whole.PutBits(lead, 0);
        joined.PutBits(lead, 0);
        for (size_t i = 0; i < values.size(); i++) {
            const int n = 1 + values[i] % 20;
            whole.PutBits(n, values[i] & ((1u << n) - 1));
            part.PutBits(n, values[i] & ((1u << n) - 1));
        }
        joined.AppendBits(part);
        EXPECT_EQ(joined.BitCount(), whole.BitCount());
        EXPECT_EQ(BytesOf(joined), BytesOf(whole)) << lead;
    }
}

bool CollectSink(void* user, const uint8_t* data, size_t size)
{
    auto* const out = static_cast<Bytes*>(user);
    out->insert(out->end(), data, data + size);
    return true;
}

TEST(Bits, ASinkGetsWholeBytesAsTheBufferFills)
{
    Bytes sunk;
    BitWriter w(CollectSink, &sunk);
    const Bytes big = RandomBytes(300000, 12);
    w.PutBits(3, 5);
    for (const uint8_t b : big)
        w.PutBits(8, b);
    EXPECT_GT(sunk.size(), 200000u) << "passed on before the end";
    w.AlignToByte();
    EXPECT_TRUE(w.Flush());
    EXPECT_EQ(sunk.size(), big.size() + 1);
    EXPECT_EQ(sunk[0], static_cast<uint8_t>(0xA0 | big[0] >> 3));
}

}  // namespace
