// SPDX-License-Identifier: MIT
// Huffman construction, canonical codes and symbol decoding.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "codec_util.h"
#include "entropy/huffman.h"
#include "test_util.h"

namespace {

// Walks from bit Len - 1 down to bit 0, so the text reads in the order of a written code and keeps
// leading zeros: Len 3 with Code 1 gives "001". A symbol of length 0, which has no code, gives an
// empty string.
std::string CodeString(const HufSymbol& s)
{
    std::string text;
    for (int i = s.Len - 1; i >= 0; i--)
        text += static_cast<char>('0' + ((s.Code >> i) & 1));
    return text;
}

// What one table build yields: lengths and codes indexed by symbol, and the report text of both
// build steps.
struct Built {
    std::vector<int> lens;
    std::vector<std::string> codes;
    std::string err;
};

// At verbose level 2, where the notes of a table of one symbol show.
Built Build(const std::vector<int>& counts, int maxLen = 25)
{
    CapturedReport report(2);
    HufContext huf(report);
    HufTable table{};
    // An ASSERT needs a function that returns void, so a failed allocation is recorded here
    // without leaving Build.
    EXPECT_TRUE(AllocHufTable(report, &table, static_cast<int>(counts.size()), maxLen, 0));
    // CompLens sets the lengths from which CompCodes then numbers the codes, so the order is
    // fixed.
    huf.CompLens(&table, counts.data());
    huf.CompCodes(&table);
    Built built;
    built.err = report.Text();
    for (int i = 0; i < table.SymbolNb; i++) {
        built.lens.push_back(table.Symbols[i].Len);
        built.codes.push_back(CodeString(table.Symbols[i]));
    }
    FreeHufTable(&table);
    return built;
}

// In the last case 1 + 1 = 2, 2 + 2 = 4 and 3 + 4 = 7 form a chain, then 5 + 7 = 12 and 8 + 10 =
// 18 meet at the root, which gives the lengths 2, 5, 5, 4, 3, 2, 2. Codes are numbered from the
// longest length up: 00000 and 00001, then 2 / 2 = 1 gives 0001, again 001, and 01, 10, 11 for the
// three symbols of length 2, in symbol order.
TEST(HuffmanCodes, WorkedExamples)
{
    struct Case {
        std::vector<int> counts;
        std::vector<int> lens;
        std::vector<std::string> codes;
    };
    const std::vector<Case> cases = {
        {{1, 1, 2}, {2, 2, 1}, {"00", "01", "1"}},
        {{1, 1, 1, 1}, {2, 2, 2, 2}, {"00", "01", "10", "11"}},
        {{1, 1, 1, 1, 2, 2}, {3, 3, 3, 3, 2, 2}, {"000", "001", "010", "011", "10", "11"}},
        {{10, 1, 1, 2, 3, 5, 8}, {2, 5, 5, 4, 3, 2, 2}, {"01", "00000", "00001", "0001", "001", "10", "11"}},
    };
    for (const Case& c : cases) {
        const Built built = Build(c.counts);
        EXPECT_EQ(built.lens, c.lens);
        EXPECT_EQ(built.codes, c.codes);
        EXPECT_EQ(built.err, "");
    }
}

// The partner is symbol 0, or symbol 1 where the counted symbol is 0 itself. Two codes of length 1
// are complete, so CompCodes adds no error; a lone one would be reported as incomplete.
TEST(HuffmanCodes, OneCountedSymbolGetsAPartnerAndWarns)
{
    struct Case {
        std::vector<int> counts;
        std::vector<std::string> codes;
    };
    const std::vector<Case> cases = {
        {{5, 0, 0, 0}, {"0", "1", "", ""}},
        {{0, 0, 7, 0}, {"0", "", "1", ""}},
        {{0, 3, 0}, {"0", "1", ""}},
    };
    for (const Case& c : cases) {
        const Built built = Build(c.counts);
        EXPECT_EQ(built.codes, c.codes);
        EXPECT_EQ(built.err, "WARNING : HeapSize (1) < 2 in CompLens()...\n");
    }
}

// With nothing counted there is no partner either. The expected text holds a line from each step:
// the warning of CompLens, then the error of CompCodes, which had no code to number.
TEST(HuffmanCodes, NoCountedSymbolGivesNoCodeAndIsReported)
{
    const Built built = Build({0, 0, 0});
    EXPECT_EQ(built.lens, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(built.err, "WARNING : HeapSize (0) < 2 in CompLens()...\nERROR : CodeMin (0) != 1 in CompCodes() !\n");
}

// The lengths are set by hand, without CompLens. Numbering starts at the longest: 000 and 001,
// then 2 / 2 = 1 gives 01 for length 2, and 2 / 2 = 1 gives 1 for length 1.
TEST(HuffmanCodes, CanonicalCodesFromLengths)
{
    CapturedReport report;
    HufContext huf(report);
    HufTable table{};
    ASSERT_TRUE(AllocHufTable(report, &table, 4, 25, 0));
    const int lens[] = {1, 2, 3, 3};
    for (int i = 0; i < 4; i++)
        table.Symbols[i] = HufSymbol{0, lens[i], 0, nullptr};
    huf.CompCodes(&table);
    std::vector<std::string> codes;
    for (int i = 0; i < 4; i++)
        codes.push_back(CodeString(table.Symbols[i]));
    EXPECT_EQ(codes, (std::vector<std::string>{"1", "01", "000", "001"}));
    FreeHufTable(&table);
}

// The number of codes reached at a length must be even to halve into the next shorter one, and
// must come to 1 at the end. One code of length 1 fails both: 1 is odd and halves to 0. Three of
// them are odd too, but 3 halves to 1, so a single line is expected. In the last two cases the
// remaining two lengths of 1 are complete on their own, which leaves just the line for the length
// out of range.
TEST(HuffmanCodes, IncompleteAndBadLengthsAreReported)
{
    struct Case {
        std::vector<int> lens;
        int maxLen;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{1, 0}, 25, "ERROR : CodeMin = 1 (Len = 1) in CompCodes() !\nERROR : CodeMin (0) != 1 in CompCodes() !\n"},
        {{1, 1, 1}, 25, "ERROR : CodeMin = 3 (Len = 1) in CompCodes() !\n"},
        {{1, 16, 1}, 15, "ERROR : S->Len = 16 in CompCodes() !\n"},
        {{1, -1, 1}, 15, "ERROR : S->Len = -1 in CompCodes() !\n"},
    };
    for (const Case& c : cases) {
        CapturedReport report;
        HufContext huf(report);
        HufTable table{};
        ASSERT_TRUE(AllocHufTable(report, &table, static_cast<int>(c.lens.size()), c.maxLen, 0));
        for (size_t i = 0; i < c.lens.size(); i++)
            table.Symbols[i] = HufSymbol{0, c.lens[i], 0, nullptr};
        huf.CompCodes(&table);
        EXPECT_EQ(report.Text(), c.err);
        FreeHufTable(&table);
    }
}

// Rounds down, as 799 lies between 512 and 1024 and gives 9. Zero and negative values give -1.
TEST(HuffmanCodes, Log2)
{
    const std::vector<std::pair<int, int>> cases = {{-5, -1}, {0, -1}, {1, 0},    {2, 1},     {3, 1},
                                                    {28, 4},  {256, 8}, {799, 9}, {1023, 9}, {1024, 10}};
    for (const auto& [x, expected] : cases)
        EXPECT_EQ(Log2(x), expected) << x;
}

// Counts spread like a Fibonacci sequence make the deepest trees.
std::vector<int> FibonacciCounts(int n)
{
    // Each merged sum stays among the two smallest weights, so the tree becomes a chain and n
    // symbols reach depth n - 1. The result has at least two entries even for a smaller n, and an
    // n above 46 would overflow int.
    std::vector<int> counts = {1, 1};
    while (static_cast<int>(counts.size()) < n)
        counts.push_back(counts[counts.size() - 1] + counts[counts.size() - 2]);
    return counts;
}

TEST(HuffmanCodes, DeepTreesStayWithinMaxLenAndComplete)
{
    Built built = Build(FibonacciCounts(22));  // depth 21 fits in 25
    EXPECT_EQ(built.lens[0], 21);
    EXPECT_EQ(built.err, "");

    built = Build(FibonacciCounts(30));  // depth 29 does not
    // Limiting the depth must not cost a symbol its code, hence the lower bound of 1 as well.
    for (const int len : built.lens) {
        EXPECT_GE(len, 1);
        EXPECT_LE(len, 25);
    }
    EXPECT_EQ(built.err, "");  // CompCodes found a complete code

    // Unlimited, 20 such counts would reach depth 19, so the limit of 15 takes effect here.
    built = Build(FibonacciCounts(20), 15);
    EXPECT_LE(*std::max_element(built.lens.begin(), built.lens.end()), 15);
    EXPECT_EQ(built.err, "");
}

// Writes every symbol of `sequence` with `table` and decodes them back.
std::vector<int> RoundTrip(HufContext& huf, HufTable* table, const std::vector<int>& sequence)
{
    // The table must already have its lengths. CompCodes has to come before the writing, and
    // CompDecode before the first GetSymbol.
    huf.CompCodes(table);
    BitWriter out;
    for (const int s : sequence)
        PutHufSymbol(out, table, s);
    const Bytes coded = BytesOf(out);
    huf.CompDecode(table);
    // The reader shares the context's report, so running out of input and meeting an invalid code
    // both show in the Failed() check below.
    BitReader in(coded.data(), coded.size(), &huf.GetReport());
    std::vector<int> decoded;
    for (size_t i = 0; i < sequence.size(); i++)
        decoded.push_back(huf.GetSymbol(in));
    EXPECT_FALSE(huf.GetReport().Failed());
    return decoded;
}

TEST(HuffmanCodes, EveryCodeOfRandomTablesDecodes)
{
    uint32_t seed = 99;
    for (const int symbolNb : {2, 3, 29, 257, 800, 1024}) {
        for (int round = 0; round < 6; round++) {
            // Skewed counts give codes from 1 bit up to past the fast table.
            const Bytes noise = RandomBytes(static_cast<size_t>(symbolNb), seed++);
            std::vector<int> counts(static_cast<size_t>(symbolNb));
            for (int i = 0; i < symbolNb; i++)
                counts[i] = noise[i] % 5 == 0 ? 0 : 1 << (noise[i] % 17);
            // Keeps at least one symbol counted; with two or three symbols the noise could zero
            // them all, and such a table has no code.
            counts[0] = 1;
            CapturedReport report;
            HufContext huf(report);
            HufTable table{};
            ASSERT_TRUE(AllocHufTable(report, &table, symbolNb, 25, 0));
            huf.CompLens(&table, counts.data());
            std::vector<int> sequence;  // every coded symbol, up and down again
            // Testing the length and not the count takes in the partner given to a lone counted
            // symbol.
            for (int i = 0; i < symbolNb; i++)
                if (table.Symbols[i].Len != 0)
                    sequence.push_back(i);
            sequence.insert(sequence.end(), sequence.rbegin(), sequence.rend());
            EXPECT_EQ(RoundTrip(huf, &table, sequence), sequence) << symbolNb;
            EXPECT_EQ(report.Text().find("ERROR"), std::string::npos);
            FreeHufTable(&table);
        }
    }
}

// GetSymbol takes no table: the context decodes with what the last CompDecode left, so a caller
// that switches tables must run CompDecode again before reading.
TEST(HuffmanCodes, DecodingUsesTheTableBuiltLast)
{
    CapturedReport report;
    HufContext huf(report);
    HufTable a{};
    HufTable b{};
    ASSERT_TRUE(AllocHufTable(report, &a, 3, 25, 0));
    ASSERT_TRUE(AllocHufTable(report, &b, 3, 25, 0));
    const int countsA[] = {1, 1, 2};  // codes 00, 01, 1
    const int countsB[] = {2, 1, 1};  // codes 1, 00, 01
    huf.CompLens(&a, countsA);
    huf.CompLens(&b, countsB);
    huf.CompCodes(&a);
    huf.CompDecode(&a);
    huf.CompCodes(&b);
    huf.CompDecode(&b);
    const Bytes input{0x00};  // "00": symbol 0 of a, symbol 1 of b
    BitReader in(input.data(), input.size(), &report);
    EXPECT_EQ(huf.GetSymbol(in), 1);
    FreeHufTable(&a);
    FreeHufTable(&b);
}

TEST(HuffmanCodes, ABitPatternThatIsNoCodeFailsTheReport)
{
    // A received single code of length 1: "0" decodes, "1" is no code.
    CapturedReport report;
    HufContext huf(report);
    HufTable table{};
    ASSERT_TRUE(AllocHufTable(report, &table, 2, 25, 0));
    table.Symbols[0] = HufSymbol{0, 1, 0, nullptr};
    huf.CompCodes(&table);
    huf.CompDecode(&table);
    // In bits 01000000: the first read takes the 0, the second meets the 1.
    const Bytes input{0x40};
    BitReader in(input.data(), input.size(), &report);
    EXPECT_EQ(huf.GetSymbol(in), 0);
    EXPECT_FALSE(report.Failed());
    // The failed read also returns 0, a valid symbol, so a caller can tell damage from data by the
    // report alone.
    EXPECT_EQ(huf.GetSymbol(in), 0);
    EXPECT_EQ(report.GetStatus(), Status::kDamaged);
    EXPECT_STREQ(report.FailureText(), "GetHufSymbol(): invalid code");
    FreeHufTable(&table);
}

TEST(HuffmanCodes, TheEndOfTheInputInsideACodeFailsTheReport)
{
    CapturedReport report;
    HufContext huf(report);
    HufTable table{};
    ASSERT_TRUE(AllocHufTable(report, &table, 1024, 25, 0));
    std::vector<int> counts(1024, 1);
    // Outweighs the other 1023 counts together, so symbol 0 gets length 1 and the rest share the
    // other half of the tree: one at length 10 and 1022 at length 11. The longest codes have the
    // lowest values, so a run of zero bits begins one of 11 bits.
    counts[0] = 1 << 20;
    huf.CompLens(&table, counts.data());
    huf.CompCodes(&table);
    huf.CompDecode(&table);
    const Bytes input{0x00};  // 8 bits of an 11-bit code
    BitReader in(input.data(), input.size(), &report);
    huf.GetSymbol(in);
    EXPECT_STREQ(report.FailureText(), "GetBit(): unexpected EOF in input stream");
    FreeHufTable(&table);
}

TEST(HuffmanCodes, PutHufSymbolWritesTheCodeAndCountsDown)
{
    CapturedReport report;
    HufContext huf(report);
    HufTable table{};
    ASSERT_TRUE(AllocHufTable(report, &table, 7, 25, 0));
    const int counts[] = {10, 1, 1, 2, 3, 5, 8};
    huf.CompLens(&table, counts);
    huf.CompCodes(&table);
    // The counts are those of the last worked example, so the codes are known: symbol 1 is 00000,
    // symbol 0 is 01 and symbol 3 is 0001, written with nothing between them.
    EXPECT_EQ(WrittenBits([&](BitWriter& out) {
                  PutHufSymbol(out, &table, 1);
                  PutHufSymbol(out, &table, 0);
                  PutHufSymbol(out, &table, 3);
              }),
              "00000" "01" "0001");
    // Each write takes one from its symbol's count: 1 falls to 0 and 10 to 9.
    EXPECT_EQ(table.Symbols[1].Count, 0);
    EXPECT_EQ(table.Symbols[0].Count, 9);
    FreeHufTable(&table);
}

}  // namespace
