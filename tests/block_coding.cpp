// SPDX-License-Identifier: MIT
// The method table, the checksum, the delta filter, and the block coders:
// every method's block decodes from wherever its bits start, and a decoder
// says how many bytes the data made.

#include <gtest/gtest.h>

#include "block/block_coder.h"
#include "block/checksum.h"
#include "codec_util.h"
#include "test_util.h"

namespace {

TEST(Engine, MethodTable)
{
    EXPECT_EQ(MethodFromName("STORE"), 0);
    EXPECT_EQ(MethodFromName("LZH"), 1);
    EXPECT_EQ(MethodFromName("BWT"), 2);
    EXPECT_EQ(MethodFromName("PPM"), 3);
    EXPECT_EQ(MethodFromName("ppm"), -1);
    EXPECT_EQ(MethodFromName("PPMX"), -1);
    EXPECT_EQ(MethodFromName(nullptr), 1);
    EXPECT_STREQ(MethodName(2), "BWT");
    EXPECT_EQ(MethodName(4), nullptr);
    EXPECT_EQ(MethodName(-1), nullptr);
}

TEST(Checksum, Adler32)
{
    EXPECT_EQ(ComputeCRC(nullptr, 0), 1u);
    EXPECT_EQ(ComputeCRC(reinterpret_cast<const uint8_t*>("abc"), 3), 0x024D0127u);
    // Long runs of 0xFF stress the deferred reduction; compare with the
    // byte-by-byte definition.
    for (const size_t n : {5551, 5552, 5553, 100000}) {
        const Bytes ones(n, 0xFF);
        uint32_t a = 1, b = 0;
        for (const uint8_t c : ones) {
            a = (a + c) % 65521;
            b = (b + a) % 65521;
        }
        EXPECT_EQ(ComputeCRC(ones.data(), n), (b << 16) | a) << n;
    }
}

TEST(DeltaFilter, EncodesAndDecodesInPlace)
{
    struct Case {
        int d;
        Bytes raw;
        Bytes filtered;
    };
    const Case cases[] = {
        {1, {10, 20, 30, 25}, {10, 10, 10, 251}},
        {2, {1, 2, 3, 4, 5}, {1, 2, 2, 2, 2}},
        {4, {1, 2, 3}, {1, 2, 3}},
        {3, {1, 2, 3}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        Bytes buffer = c.raw;
        DeltaEncode(buffer.data(), buffer.size(), c.d);
        EXPECT_EQ(buffer, c.filtered) << c.d;
        DeltaDecode(buffer.data(), buffer.size(), c.d);
        EXPECT_EQ(buffer, c.raw) << c.d;
    }
}

// A block coded after `offset` bits of something else, and a field right
// behind it: each method's bits start anywhere and end where its decoder
// stops.
TEST(BlockCoders, EveryMethodDecodesFromAnyBitOffset)
{
    const Bytes input = ReadDataFile("grammar.lsp");
    for (int algo = 0; algo < kMethodCount; algo++) {
        for (const int offset : {0, 3, 7}) {
            CapturedReport report;
            BlockEncoder encoder(report);
            BitWriter out;
            out.PutBits(offset, 0);
            Bytes block = input;
            ASSERT_TRUE(encoder.EncodeBlock(out, block.data(), static_cast<int>(block.size()), {algo, 4, true}));
            out.PutBits(20, 0xABCDE);
            const Bytes coded = BytesOf(out);

            BlockDecoder decoder(report);
            BitReader in(coded.data(), coded.size(), &report);
            in.GetBits(offset > 0 ? offset : 1);
            Bytes back(input.size());
            if (offset == 0) {
                BitReader again(coded.data(), coded.size(), &report);
                EXPECT_EQ(decoder.DecodeBlock(again, algo, back.data(), static_cast<int>(back.size())),
                          static_cast<int>(back.size()));
                EXPECT_EQ(again.GetBits(20), 0xABCDEu) << algo;
            } else {
                EXPECT_EQ(decoder.DecodeBlock(in, algo, back.data(), static_cast<int>(back.size())),
                          static_cast<int>(back.size()));
                EXPECT_EQ(in.GetBits(20), 0xABCDEu) << algo << " at " << offset;
            }
            EXPECT_EQ(back, input) << algo << " at " << offset;
            EXPECT_FALSE(report.Failed()) << report.FailureText();
        }
    }
}

// Data that ends before the block is full: the decoder says how many bytes
// it made and leaves the rest of the buffer alone.
TEST(BlockCoders, ShortDataMakesFewerBytes)
{
    CapturedReport report;
    BlockDecoder decoder(report);
    struct Case {
        int algo;
        Bytes data;
        int n;
        int made;
    };
    const Case cases[] = {
        {kStore, ToBytes("abc"), 10, 3},  // STORE data cut off
        {kLZH, {0x00}, 1000, 0},          // no Huffman block at all
    };
    for (const Case& c : cases) {
        Bytes block(static_cast<size_t>(c.n), 0xEE);
        BitReader in(c.data.data(), c.data.size(), &report);
        EXPECT_EQ(decoder.DecodeBlock(in, c.algo, block.data(), c.n), c.made) << c.algo;
        EXPECT_EQ(block[static_cast<size_t>(c.made)], 0xEE) << "nothing made past the data";
        EXPECT_FALSE(report.Failed());
    }
}

// An empty block has always drawn the warnings of its empty working arrays;
// they report no fault, and show from verbose level 2 only.
TEST(BlockCoders, EmptyBlocksNoteTheirArraysAtLevelTwo)
{
    CapturedReport quiet;
    BlockEncoder quietEncoder(quiet);
    BitWriter none;
    ASSERT_TRUE(quietEncoder.EncodeBlock(none, nullptr, 0, {kLZH, 3, false}));
    EXPECT_EQ(quiet.Take(), "");
    CapturedReport report(2);
    BlockEncoder encoder(report);
    BitWriter out;
    ASSERT_TRUE(encoder.EncodeBlock(out, nullptr, 0, {kLZH, 3, false}));
    EXPECT_EQ(report.Take().find("WARNING : Malloc(0)...\nWARNING : Malloc(0)...\n"), 0u);
    for (const int algo : {kStore, kBWT, kPPM}) {
        ASSERT_TRUE(encoder.EncodeBlock(out, nullptr, 0, {algo, 3, false}));
        EXPECT_EQ(report.Take().find("WARNING"), std::string::npos) << algo;
    }
}

}  // namespace
