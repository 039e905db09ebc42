// SPDX-License-Identifier: MIT
// Move-to-front and zero-run coding: the worked example, the run digits and
// the checks on damaged symbols.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <vector>

#include "bwt/mtf_rle.h"
#include "codec_util.h"
#include "test_util.h"

namespace {

using Symbols = std::vector<uint16_t>;

// Codes move-to-front indices into symbols.
Symbols Code(const Bytes& indices)
{
    Symbols symbols(indices.size());
    symbols.resize(static_cast<size_t>(CodeRLE(indices.data(), static_cast<int>(indices.size()), symbols.data())));
    return symbols;
}

// Decodes symbols into the n bytes of a last column, and gives back their
// move-to-front indices (the symbols may be more than n, as damaged data
// can make them); `failure` receives the report's text when the symbols do
// not make n bytes. The counts must be the column's.
Bytes Decode(const Symbols& symbols, int n, std::string* failure = nullptr)
{
    Bytes out(static_cast<size_t>(n) + 1, 0xEE);
    CapturedReport report;
    uint32_t counts[256];
    const bool made = DecodeRLE(report, symbols.data(), static_cast<int>(symbols.size()), out.data(), n, counts);
    EXPECT_EQ(made, !report.Failed());
    EXPECT_EQ(out[static_cast<size_t>(n)], 0xEE) << "written past the buffer";
    out.resize(static_cast<size_t>(n));
    if (failure != nullptr) {
        *failure = report.FailureText();
        return out;
    }
    EXPECT_TRUE(made) << report.FailureText();
    uint32_t expected[256] = {};
    for (const uint8_t c : out)
        expected[c]++;
    EXPECT_TRUE(std::equal(expected, expected + 256, counts)) << "counts differ from the column";
    MoveToFront(out.data(), n);
    return out;
}

TEST(MtfRle, WorkedExample)
{
    Bytes last = ToBytes("nnbaaa");
    MoveToFront(last.data(), 6);
    EXPECT_EQ(last, (Bytes{110, 0, 99, 99, 0, 0}));
    const Symbols symbols = Code(last);
    EXPECT_EQ(symbols, (Symbols{111, 0, 100, 100, 1}));
    EXPECT_EQ(Decode(symbols, 6), last);
    Bytes back = last;
    UndoMoveToFront(back.data(), 6);
    EXPECT_EQ(back, ToBytes("nnbaaa"));
}

// Every index moves its byte to the front, index 1 included; the first byte
// is coded against the identity list.
TEST(MtfRle, MoveToFrontIndices)
{
    struct Case {
        Bytes in;
        Bytes out;
    };
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 0}},
        {{1, 0, 1, 0}, {1, 1, 1, 1}},
        {{255, 255, 0, 255}, {255, 0, 1, 1}},
        {{2, 1, 2, 1, 0}, {2, 2, 1, 1, 2}},
    };
    for (const Case& c : cases) {
        Bytes b = c.in;
        MoveToFront(b.data(), static_cast<int>(b.size()));
        EXPECT_EQ(b, c.out);
        UndoMoveToFront(b.data(), static_cast<int>(b.size()));
        EXPECT_EQ(b, c.in);
    }
    Bytes random = RandomBytes(10000, 77, 256);
    const Bytes original = random;
    MoveToFront(random.data(), 10000);
    UndoMoveToFront(random.data(), 10000);
    EXPECT_EQ(random, original);
}

// A run of r zeros is r in bijective base 2, least significant digit first.
TEST(MtfRle, ZeroRunDigits)
{
    const std::vector<Symbols> digits = {
        {0}, {1}, {0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 0, 0}, {1, 0, 0},
    };
    for (int run = 1; run <= 8; run++) {
        EXPECT_EQ(Code(Bytes(run, 0)), digits[run - 1]) << run;
        // Between literals, and at the very end of the block.
        Bytes middle(run + 2, 0);
        middle.front() = 5;
        middle.back() = 255;
        Symbols expected = {6};
        expected.insert(expected.end(), digits[run - 1].begin(), digits[run - 1].end());
        expected.push_back(256);
        EXPECT_EQ(Code(middle), expected) << run;
        EXPECT_EQ(Decode(expected, run + 2), middle) << run;
        EXPECT_EQ(Decode(digits[run - 1], run), Bytes(run, 0)) << run;
    }
    for (const int run : {15, 16, 255, 65535, 65536, 1000000}) {
        const Symbols symbols = Code(Bytes(run, 0));
        int expectedLength = 0;
        while ((2 << expectedLength) <= run + 1)
            expectedLength++;
        EXPECT_EQ(static_cast<int>(symbols.size()), expectedLength) << run;
        EXPECT_EQ(Decode(symbols, run), Bytes(run, 0)) << run;
    }
}

TEST(MtfRle, SymbolsNeverOutnumberBytes)
{
    for (const int alphabet : {2, 3, 16, 256}) {
        Bytes b = RandomBytes(5000, alphabet, alphabet);
        MoveToFront(b.data(), 5000);
        const Symbols symbols = Code(b);
        EXPECT_LE(symbols.size(), b.size());
        EXPECT_EQ(Decode(symbols, 5000), b);
    }
}

// Symbols that make more or fewer than N bytes fail the report before
// anything is written past the buffer.
TEST(MtfRle, DamagedSymbolCounts)
{
    struct Case {
        Symbols symbols;
        int n;
        const char* message;
    };
    const Case cases[] = {
        {{5, 6}, 3, "BlockPos \\(2\\) != N \\(3\\) in DecodeRLE\\(\\)"},
        {{5, 6, 7}, 2, "BlockPos \\(3\\) != N \\(2\\) in DecodeRLE\\(\\)"},
        {{1, 1}, 5, "BlockPos \\(6\\) != N \\(5\\) in DecodeRLE\\(\\)"},
        {{0, 5}, 1, "BlockPos \\(2\\) != N \\(1\\) in DecodeRLE\\(\\)"},
        {Symbols(40, 1), 100, "BlockPos \\([0-9]+\\) != N \\(100\\) in DecodeRLE\\(\\)"},
        {{}, 4, "BlockPos \\(0\\) != N \\(4\\) in DecodeRLE\\(\\)"},
    };
    for (const Case& c : cases) {
        std::string failure;
        Decode(c.symbols, c.n, &failure);
        EXPECT_TRUE(std::regex_match(failure, std::regex(c.message))) << failure;
    }
}

}  // namespace
