// SPDX-License-Identifier: MIT
// Transmission of code lengths: bit layouts, the run code, the price of a
// table, and damaged descriptions.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "codec_util.h"
#include "entropy/huffman.h"
#include "entropy/huffman_tables.h"
#include "test_util.h"

namespace {

// One report and Huffman context for every helper of a test.
struct Huffman {
    // `report` must stay declared before `huf`: members are constructed in declaration order, and
    // `huf` is built from `report`.
    CapturedReport report;
    HufContext huf{report};
};

// A table with the given lengths and no counts.
HufTable TableWithLengths(int symbolNb, int maxLen, int method, const std::vector<int>& lens)
{
    CapturedReport report;
    HufTable table{};
    EXPECT_TRUE(AllocHufTable(report, &table, symbolNb, maxLen, method));
    for (int i = 0; i < symbolNb; i++)
        table.Symbols[i] = HufSymbol{0, i < static_cast<int>(lens.size()) ? lens[i] : 0, 0, nullptr};
    return table;
}

// The literal is split by field: 3 bits for the last symbol with a length (101 is 5), 5 bits for
// the first length (00010 is 2), then the steps. The sum 3 + 5 + 2 + 1 + 4 + 2 + 4 = 21 is what
// TableCost must find; the counts are 0, so the price is the description alone.
TEST(HuffmanTables, StepMethodExampleIs21Bits)
{
    Huffman h;
    HufTable table = TableWithLengths(6, 25, 1, {2, 2, 0, 3, 3, 2});
    EXPECT_EQ(WrittenBits([&](BitWriter& out) { h.huf.SendTable(out, &table); }), "101" "00010" "01" "1" "0010" "01" "0000");
    EXPECT_EQ(h.huf.TableCost(&table), 21);
    FreeHufTable(&table);
}

// Here 111 is the last symbol, 7, and 00110 says that the run table's own lengths go up to symbol
// 6. Its seven 4-bit fields give symbols 2 and 6 the length 1. Symbol 6 stands for length 3,
// symbol 2 repeats the previous length. So "1" sends the first 3, "0" with the extra bits 11
// repeats it 3 + 3 = 6 times, and "1" sends the eighth. 3 + 5 + 28 + 1 + 3 + 1 = 41.
TEST(HuffmanTables, RunMethodExampleIs41Bits)
{
    Huffman h;
    HufTable table = TableWithLengths(8, 25, 2, {3, 3, 3, 3, 3, 3, 3, 3});
    EXPECT_EQ(WrittenBits([&](BitWriter& out) { h.huf.SendTable(out, &table); }),
              "111" "00110" "0000" "0000" "0001" "0000" "0000" "0000" "0001" "1" "011" "1");
    EXPECT_EQ(h.huf.TableCost(&table), 41);
    FreeHufTable(&table);
}

// The last symbol's number takes as many bits as the highest index needs: 10 for 799, 9 for 256.
// In the first table index 3 is the last, so four 5-bit lengths follow and the 796 zeros after
// them cost nothing.
TEST(HuffmanTables, TrailingZeroLengthsAreNotSent)
{
    Huffman h;
    HufTable table = TableWithLengths(800, 25, 0, {0, 0, 0, 7});
    EXPECT_EQ(WrittenBits([&](BitWriter& out) { h.huf.SendTable(out, &table); }), "0000000011" "00000" "00000" "00000" "00111");
    FreeHufTable(&table);
    table = TableWithLengths(257, 25, 0, {4});
    EXPECT_EQ(WrittenBits([&](BitWriter& out) { h.huf.SendTable(out, &table); }), "000000000" "00100");
    FreeHufTable(&table);
}

// Sends `lens` with the run method and reads the description back as the
// run code's symbols with their extra values ("1+127").
std::vector<std::string> RunSymbols(const std::vector<int>& lens)
{
    Huffman h;
    HufTable table = TableWithLengths(800, 25, 2, lens);
    BitWriter out;
    h.huf.SendTable(out, &table);
    const Bytes coded = BytesOf(out);
    FreeHufTable(&table);

    BitReader in(coded.data(), coded.size(), &h.report);
    const int last = static_cast<int>(in.GetBits(10));
    // The run table has 29 symbols: 0 to 2 are runs, and 3 to 28 stand for the lengths 0 to 25.
    // Its own lengths are at most 15 and come plainly (method 0).
    HufTable runTable{};
    EXPECT_TRUE(AllocHufTable(h.report, &runTable, 29, 15, 0));
    EXPECT_TRUE(h.huf.ReceiveTable(in, &runTable));
    h.huf.CompCodes(&runTable);
    // GetSymbol takes no table: it decodes with the one prepared here, so this has to come before
    // the loop.
    h.huf.CompDecode(&runTable);
    std::vector<std::string> symbols;
    // Symbol 0 is a run of 3 to 10 zeros, 1 a run of 11 to 138 zeros, and 2 repeats the previous
    // length 3 to 6 times: a base plus an extra field of 3, 7 or 2 bits.
    const int extraBits[3] = {3, 7, 2};
    const int base[3] = {3, 11, 3};
    for (int pos = 0; pos <= last && !h.report.Failed();) {
        const int s = h.huf.GetSymbol(in);
        if (s < 3) {
            const int extra = static_cast<int>(in.GetBits(extraBits[s]));
            symbols.push_back(std::to_string(s) + "+" + std::to_string(extra));
            pos += base[s] + extra;
        } else {
            symbols.push_back(std::to_string(s));
            pos++;
        }
    }
    FreeHufTable(&runTable);
    return symbols;
}

TEST(HuffmanTables, RunsOfZeroLengths)
{
    struct Case {
        int zeros;
        std::vector<std::string> middle;
    };
    // The edges of the two zero runs: 2 is too short for a run, 10 and 11 lie on either side of
    // the switch from symbol 0 to symbol 1, and 138 is the longest run. The remainder starts
    // afresh: 139 is 138 + 1, 141 is 138 + 3.
    const std::vector<Case> cases = {
        {1, {"3"}},         {2, {"3", "3"}},        {3, {"0+0"}},          {10, {"0+7"}},
        {11, {"1+0"}},      {138, {"1+127"}},       {139, {"1+127", "3"}}, {141, {"1+127", "0+0"}},
        {276, {"1+127", "1+127"}},
    };
    for (const Case& c : cases) {
        std::vector<int> lens(static_cast<size_t>(c.zeros) + 2, 0);
        // A length of 1 at both ends keeps the zeros in the middle, as trailing zeros would not be
        // sent. It shows up as symbol 4.
        lens.front() = 1;
        lens.back() = 1;
        std::vector<std::string> expected = {"4"};
        expected.insert(expected.end(), c.middle.begin(), c.middle.end());
        expected.push_back("4");
        EXPECT_EQ(RunSymbols(lens), expected) << c.zeros;
    }
}

TEST(HuffmanTables, RunsOfANonZeroLength)
{
    struct Case {
        int run;
        std::vector<std::string> symbols;
    };
    // The first length is sent as itself (8 is length 5), and only what follows it can be a
    // repeat. A run of 3 leaves 2, too few for one, so it is spelled out; 8 is 1 + 6 + 1, and 16
    // is 1 + 6 + 6 + 3.
    const std::vector<Case> cases = {
        {1, {"8"}},
        {3, {"8", "8", "8"}},
        {4, {"8", "2+0"}},
        {7, {"8", "2+3"}},
        {8, {"8", "2+3", "8"}},
        {13, {"8", "2+3", "2+3"}},
        {16, {"8", "2+3", "2+3", "2+0"}},
    };
    for (const Case& c : cases) {
        std::vector<int> lens(static_cast<size_t>(c.run), 5);
        lens.push_back(2);  // a different length ends the run
        std::vector<std::string> expected = c.symbols;
        expected.push_back("5");
        EXPECT_EQ(RunSymbols(lens), expected) << c.run;
    }
}

// Sends `table` and its counted symbols; checks the bit count against
// TableCost, then reads the description back and decodes every symbol.
void CheckRoundTripAndCost(Huffman& h, HufTable* table, uint32_t seed)
{
    const int cost = h.huf.TableCost(table);
    std::vector<int> sequence;
    for (int i = 0; i < table->SymbolNb; i++)
        for (int k = 0; k < table->Symbols[i].Count; k++)
            sequence.push_back(i);
    // Shuffle deterministically so that codes of every length mix.
    const Bytes noise = RandomBytes(sequence.size() + 1, seed);
    // Swaps each place with one at or before it, since the remainder by i + 1 lies in 0 to i. The
    // symbols stay the same and only their order changes, so the cost still applies.
    for (size_t i = 1; i < sequence.size(); i++)
        std::swap(sequence[i], sequence[(noise[i] * 7919u + i * 31u) % (i + 1)]);

    std::vector<int> lens;
    for (int i = 0; i < table->SymbolNb; i++)
        lens.push_back(table->Symbols[i].Len);
    const std::string bits = WrittenBits([&](BitWriter& out) {
        h.huf.SendTable(out, table);
        h.huf.CompCodes(table);
        for (const int s : sequence)
            PutHufSymbol(out, table, s);
    });
    ASSERT_EQ(static_cast<int>(bits.size()), cost) << "method " << table->LenMethod;

    // The extra 1 marks the end of the data: the GetBit after the last symbol must land on it,
    // which checks that the decoder took neither too few bits nor too many.
    const Bytes coded = PackBits(bits + "1");
    BitReader in(coded.data(), coded.size(), &h.report);
    HufTable back{};
    ASSERT_TRUE(AllocHufTable(h.report, &back, table->SymbolNb, table->MaxLen, table->LenMethod));
    ASSERT_TRUE(h.huf.ReceiveTable(in, &back));
    h.huf.CompCodes(&back);
    h.huf.CompDecode(&back);
    for (int i = 0; i < back.SymbolNb; i++)
        ASSERT_EQ(back.Symbols[i].Len, lens[i]) << "symbol " << i;
    for (const int s : sequence)
        ASSERT_EQ(h.huf.GetSymbol(in), s);
    EXPECT_EQ(in.GetBit(), 1);
    EXPECT_FALSE(h.report.Failed());
    FreeHufTable(&back);
}

TEST(HuffmanTables, CostIsTheBitsWrittenForRandomTables)
{
    struct Shape {
        int symbolNb;
        int maxLen;
        int method;
    };
    const std::vector<Shape> shapes = {{29, 15, 0},  {800, 25, 0}, {2, 25, 1},    {257, 25, 1},
                                       {1024, 25, 1}, {5, 25, 2},  {800, 25, 2},  {1024, 25, 2}};
    uint32_t seed = 7;
    for (const Shape& shape : shapes) {
        for (int round = 0; round < 8; round++) {
            Huffman h;  // tables of one or no symbol warn
            HufTable table{};
            ASSERT_TRUE(AllocHufTable(h.report, &table, shape.symbolNb, shape.maxLen, shape.method));
            // Sparse and dense alphabets, flat and skewed counts.
            const Bytes noise = RandomBytes(static_cast<size_t>(shape.symbolNb), seed++);
            std::vector<int> counts(static_cast<size_t>(shape.symbolNb));
            // The divisors 2, 4, 6 and 8 thin out the symbols in use. Rounds 0 to 3 give counts of
            // 1 to 3, rounds 4 to 7 powers of two up to 64: a noise byte of 20 in round 5 has 20 %
            // 4 == 0 and 20 % 7 == 6, so the count is 64.
            const int sparsity = 1 + round % 4;
            for (int i = 0; i < shape.symbolNb; i++)
                counts[i] = noise[i] % (sparsity * 2) == 0 ? (round < 4 ? 1 + noise[i] % 3 : 1 << (noise[i] % 7)) : 0;
            h.huf.CompLens(&table, counts.data());
            CheckRoundTripAndCost(h, &table, seed);
            FreeHufTable(&table);
        }
    }
}

TEST(HuffmanTables, ArbitraryLengthsRoundTripWithEveryMethod)
{
    // Lengths that need no complete code: long runs, big steps, 0 and 25.
    uint32_t seed = 1234;
    for (const int method : {0, 1, 2}) {
        for (int round = 0; round < 6; round++) {
            Huffman h;
            HufTable table{};
            ASSERT_TRUE(AllocHufTable(h.report, &table, 800, 25, method));
            const Bytes noise = RandomBytes(800, seed++);
            int len = 0;
            for (int i = 0; i < 800; i++) {
                // A new length is drawn when the noise byte divides by 2 in round 0, by 6 in round
                // 1 and so on up to 22, so later rounds have longer runs. Byte 50 in round 0 gives
                // 50 % 26 = 24; a multiple of 3 gives 0.
                if (noise[i] % (2 + round * 4) == 0)
                    len = noise[i] % 3 == 0 ? 0 : noise[i] % 26;
                table.Symbols[i] = HufSymbol{0, len, 0, nullptr};
            }
            const std::string bits = WrittenBits([&](BitWriter& out) { h.huf.SendTable(out, &table); });
            const int cost = h.huf.TableCost(&table);
            EXPECT_EQ(static_cast<int>(bits.size()), cost);
            const Bytes coded = PackBits(bits);
            BitReader in(coded.data(), coded.size(), &h.report);
            HufTable back{};
            ASSERT_TRUE(AllocHufTable(h.report, &back, 800, 25, method));
            // The test stops at the lengths: they need not form a usable code, so no codes are
            // computed and no symbol is decoded.
            ASSERT_TRUE(h.huf.ReceiveTable(in, &back));
            for (int i = 0; i < 800; i++)
                ASSERT_EQ(back.Symbols[i].Len, table.Symbols[i].Len) << method << " " << i;
            FreeHufTable(&back);
            FreeHufTable(&table);
        }
    }
}

TEST(HuffmanTables, DamagedDescriptionsStayInsideTheTable)
{
    // Each description is followed by plenty of one bits (GetBits never runs
    // dry) and must leave lengths only inside the table.
    struct Case {
        int symbolNb;
        int method;
        std::string bits;
    };
    const std::vector<Case> cases = {
        // LastSymbol 1023 of an 800-symbol table, every length plainly 31.
        {800, 0, "1111111111"},
        // Steps up without end, then LastSymbol past the table.
        {257, 1, "111111111" "11111" "001" + std::string(3000, '1') + "0"},
        // A run code whose only symbol is "1+127": runs far past the table.
        {800, 2, "1111111111" "00001" "0000" "0001" + [] {
             std::string runs;
             // "0" is the code of the only symbol and 1111111 its extra value 127, so ten of these
             // describe 1380 lengths for 800 places.
             for (int i = 0; i < 10; i++)
                 runs += "0" "1111111";
             return runs;
         }()},
    };
    for (const Case& c : cases) {
        Huffman h;
        const Bytes coded = PackBits(c.bits + std::string(20000, '1'));
        BitReader in(coded.data(), coded.size(), &h.report);
        HufTable table{};
        ASSERT_TRUE(AllocHufTable(h.report, &table, c.symbolNb, 25, c.method));
        // Bad values are not a failure to read: ReceiveTable still returns true, and the damage
        // shows as an ERROR line in the report by the time CompDecode is done. Running out of bits
        // is the other case, where it returns false.
        ASSERT_TRUE(h.huf.ReceiveTable(in, &table)) << h.report.FailureText();
        h.huf.CompCodes(&table);
        h.huf.CompDecode(&table);
        EXPECT_NE(h.report.Text().find("ERROR"), std::string::npos) << c.method;
        for (int i = 0; i < c.symbolNb; i++) {
            EXPECT_GE(table.Symbols[i].Len, 0);
            EXPECT_LE(table.Symbols[i].Len, 25);
        }
        FreeHufTable(&table);
    }
}

// A description cut short fails the report and stops: the lengths read so
// far are not given to CompCodes, so no error line about them appears.
TEST(HuffmanTables, ADescriptionCutShortFailsTheReport)
{
    for (const int method : {0, 1, 2}) {
        Huffman h;
        HufTable table = TableWithLengths(800, 25, method, {3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 4, 4, 5, 5, 5, 5});
        BitWriter out;
        h.huf.SendTable(out, &table);
        const Bytes coded = BytesOf(out);
        FreeHufTable(&table);
        for (size_t cut = 0; cut < coded.size(); cut++) {
            // A fresh report and context for each cut, since the status checked below must come
            // from this cut alone.
            Huffman r;
            BitReader in(coded.data(), cut, &r.report);
            HufTable back{};
            ASSERT_TRUE(AllocHufTable(r.report, &back, 800, 25, method));
            EXPECT_FALSE(r.huf.ReceiveTable(in, &back)) << method << " cut at " << cut;
            EXPECT_EQ(r.report.GetStatus(), Status::kDamaged);
            EXPECT_EQ(r.report.Text(), "");
            FreeHufTable(&back);
        }
    }
}

}  // namespace
