// Transmission of code lengths: bit layouts, the run code, the price of a
// table, and damaged descriptions.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "entropy/huffman.h"
#include "entropy/huffman_tables.h"
#include "foundation/bitstream.h"
#include "bit_capture.h"
#include "test_util.h"

namespace {

// A table with the given lengths and no counts.
HufTable TableWithLengths(int symbolNb, int maxLen, int method, const std::vector<int>& lens)
{
    HufTable table{};
    AllocHufTable(&table, symbolNb, maxLen, method);
    for (int i = 0; i < symbolNb; i++)
        table.Symbols[i] = HufSymbol{0, i < static_cast<int>(lens.size()) ? lens[i] : 0, 0, nullptr};
    return table;
}

TEST(HuffmanTables, StepMethodExampleIs21Bits)
{
    HufTable table = TableWithLengths(6, 25, 1, {2, 2, 0, 3, 3, 2});
    EXPECT_EQ(WrittenBits([&] { SendHufTable(&table); }), "101" "00010" "01" "1" "0010" "01" "0000");
    EXPECT_EQ(HufCost(&table), 21);
    FreeHufTable(&table);
}

TEST(HuffmanTables, RunMethodExampleIs41Bits)
{
    HufTable table = TableWithLengths(8, 25, 2, {3, 3, 3, 3, 3, 3, 3, 3});
    EXPECT_EQ(WrittenBits([&] { SendHufTable(&table); }),
              "111" "00110" "0000" "0000" "0001" "0000" "0000" "0000" "0001" "1" "011" "1");
    EXPECT_EQ(HufCost(&table), 41);
    FreeHufTable(&table);
}

TEST(HuffmanTables, TrailingZeroLengthsAreNotSent)
{
    HufTable table = TableWithLengths(800, 25, 0, {0, 0, 0, 7});
    EXPECT_EQ(WrittenBits([&] { SendHufTable(&table); }), "0000000011" "00000" "00000" "00000" "00111");
    FreeHufTable(&table);
    table = TableWithLengths(257, 25, 0, {4});
    EXPECT_EQ(WrittenBits([&] { SendHufTable(&table); }), "000000000" "00100");
    FreeHufTable(&table);
}

// Sends `lens` with the run method and reads the description back as the
// run code's symbols with their extra values ("1+127").
std::vector<std::string> RunSymbols(const std::vector<int>& lens)
{
    HufTable table = TableWithLengths(800, 25, 2, lens);
    const std::string path = Scratch().File("table");
    OpenOutput(path.c_str());
    StartBits(&OutStream);
    SendHufTable(&table);
    EndBits(&OutStream);
    CloseOutput();
    FreeHufTable(&table);

    OpenBitsOn(ReadFile(path));
    const int last = static_cast<int>(GetBits(10));
    HufTable runTable{};
    AllocHufTable(&runTable, 29, 15, 0);
    ReceiveHufTable(&runTable);
    CompCodes(&runTable);
    CompDecode(&runTable);
    std::vector<std::string> symbols;
    const int extraBits[3] = {3, 7, 2};
    const int base[3] = {3, 11, 3};
    for (int pos = 0; pos <= last;) {
        const int s = GetHufSymbol();
        if (s < 3) {
            const int extra = static_cast<int>(GetBits(extraBits[s]));
            symbols.push_back(std::to_string(s) + "+" + std::to_string(extra));
            pos += base[s] + extra;
        } else {
            symbols.push_back(std::to_string(s));
            pos++;
        }
    }
    CloseInput();
    FreeHufTable(&runTable);
    return symbols;
}

TEST(HuffmanTables, RunsOfZeroLengths)
{
    struct Case {
        int zeros;
        std::vector<std::string> middle;
    };
    const std::vector<Case> cases = {
        {1, {"3"}},         {2, {"3", "3"}},        {3, {"0+0"}},          {10, {"0+7"}},
        {11, {"1+0"}},      {138, {"1+127"}},       {139, {"1+127", "3"}}, {141, {"1+127", "0+0"}},
        {276, {"1+127", "1+127"}},
    };
    for (const Case& c : cases) {
        std::vector<int> lens(static_cast<size_t>(c.zeros) + 2, 0);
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
// HufCost, then reads the description back and decodes every symbol.
void CheckRoundTripAndCost(HufTable* table, uint32_t seed)
{
    testing::internal::CaptureStderr();  // tables of one or no symbol warn
    const int cost = HufCost(table);
    std::vector<int> sequence;
    for (int i = 0; i < table->SymbolNb; i++)
        for (int k = 0; k < table->Symbols[i].Count; k++)
            sequence.push_back(i);
    // Shuffle deterministically so that codes of every length mix.
    const Bytes noise = RandomBytes(sequence.size() + 1, seed);
    for (size_t i = 1; i < sequence.size(); i++)
        std::swap(sequence[i], sequence[(noise[i] * 7919u + i * 31u) % (i + 1)]);

    std::vector<int> lens;
    for (int i = 0; i < table->SymbolNb; i++)
        lens.push_back(table->Symbols[i].Len);
    const std::string bits = WrittenBits([&] {
        SendHufTable(table);
        CompCodes(table);
        for (const int s : sequence)
            PutHufSymbol(table, s);
    });
    ASSERT_EQ(static_cast<int>(bits.size()), cost) << "method " << table->LenMethod;

    OpenBitsOn(PackBits(bits + "1"));
    HufTable back{};
    AllocHufTable(&back, table->SymbolNb, table->MaxLen, table->LenMethod);
    ReceiveHufTable(&back);
    CompCodes(&back);
    CompDecode(&back);
    testing::internal::GetCapturedStderr();
    for (int i = 0; i < back.SymbolNb; i++)
        ASSERT_EQ(back.Symbols[i].Len, lens[i]) << "symbol " << i;
    for (const int s : sequence)
        ASSERT_EQ(GetHufSymbol(), s);
    EXPECT_EQ(GetBit(), 1);
    CloseInput();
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
            HufTable table{};
            AllocHufTable(&table, shape.symbolNb, shape.maxLen, shape.method);
            // Sparse and dense alphabets, flat and skewed counts.
            const Bytes noise = RandomBytes(static_cast<size_t>(shape.symbolNb), seed++);
            std::vector<int> counts(static_cast<size_t>(shape.symbolNb));
            const int sparsity = 1 + round % 4;
            for (int i = 0; i < shape.symbolNb; i++)
                counts[i] = noise[i] % (sparsity * 2) == 0 ? (round < 4 ? 1 + noise[i] % 3 : 1 << (noise[i] % 7)) : 0;
            testing::internal::CaptureStderr();
            CompLens(&table, counts.data());
            testing::internal::GetCapturedStderr();
            CheckRoundTripAndCost(&table, seed);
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
            HufTable table{};
            AllocHufTable(&table, 800, 25, method);
            const Bytes noise = RandomBytes(800, seed++);
            int len = 0;
            for (int i = 0; i < 800; i++) {
                if (noise[i] % (2 + round * 4) == 0)
                    len = noise[i] % 3 == 0 ? 0 : noise[i] % 26;
                table.Symbols[i] = HufSymbol{0, len, 0, nullptr};
            }
            testing::internal::CaptureStderr();
            const std::string bits = WrittenBits([&] { SendHufTable(&table); });
            const int cost = HufCost(&table);
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(static_cast<int>(bits.size()), cost);
            OpenBitsOn(PackBits(bits));
            HufTable back{};
            AllocHufTable(&back, 800, 25, method);
            ReceiveHufTable(&back);
            for (int i = 0; i < 800; i++)
                ASSERT_EQ(back.Symbols[i].Len, table.Symbols[i].Len) << method << " " << i;
            CloseInput();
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
             for (int i = 0; i < 10; i++)
                 runs += "0" "1111111";
             return runs;
         }()},
    };
    for (const Case& c : cases) {
        OpenBitsOn(PackBits(c.bits + std::string(20000, '1')));
        HufTable table{};
        AllocHufTable(&table, c.symbolNb, 25, c.method);
        testing::internal::CaptureStderr();
        ReceiveHufTable(&table);
        CompCodes(&table);
        CompDecode(&table);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("ERROR"), std::string::npos) << c.method;
        for (int i = 0; i < c.symbolNb; i++) {
            EXPECT_GE(table.Symbols[i].Len, 0);
            EXPECT_LE(table.Symbols[i].Len, 25);
        }
        CloseInput();
        FreeHufTable(&table);
    }
}

}  // namespace
