// SPDX-License-Identifier: MIT
// The BWT data of one block, written and read through the library: the
// fixed fields, the first cut into blocks of 256 symbols, merging, the
// selector layout that is only read, and damaged data.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <regex>

#include "bwt/bwt.h"
#include "bwt/mtf_rle.h"
#include "bwt/symbol_blocks.h"
#include "codec_util.h"
#include "entropy/huffman.h"
#include "entropy/huffman_tables.h"
#include "test_util.h"

namespace {

using Symbols = std::vector<uint16_t>;

// The coders of one test, with the report that keeps what the library
// says, and the verbose level and merging their calls use.
class BwtCoder : public testing::Test {
protected:
    void Set(int verbose, bool merge)
    {
        report_.SetVerbose(verbose);
        merge_ = merge;
    }

    // The library's messages since the last call.
    std::string TakeLog() { return report_.Take(); }

    // The BWT data of `block`, as whole bytes (the last one padded).
    Bytes Encode(Bytes block)
    {
        BwtEncoder encoder(report_);
        BitWriter out;
        EXPECT_TRUE(encoder.Encode(out, block.data(), static_cast<int>(block.size()), merge_));
        return BytesOf(out);
    }

    // Decodes `data` into n bytes (the buffer starts dirty); `made` is what
    // the decoder says it made, `failure` the report's text when it fails.
    Bytes Decode(const Bytes& data, int n, int* made = nullptr, std::string* failure = nullptr)
    {
        report_.ClearFailure();
        Bytes block(static_cast<size_t>(n), 0xEE);
        BwtDecoder decoder(report_);
        BitReader in(data.data(), data.size(), &report_);
        const int count = decoder.Decode(in, block.data(), n);
        if (made != nullptr)
            *made = count;
        if (failure != nullptr)
            *failure = report_.Failed() ? "FATAL ERROR : " + std::string(report_.FailureText()) + " !!!" : "";
        else
            EXPECT_EQ(count, n) << report_.FailureText();
        report_.ClearFailure();
        return block;
    }

    // Decoding `data` into n bytes fails with a text matching `pattern`.
    void ExpectFailure(const Bytes& data, int n, const std::string& pattern)
    {
        std::string failure;
        int made = 0;
        Decode(data, n, &made, &failure);
        EXPECT_EQ(made, -1);
        EXPECT_TRUE(std::regex_search(failure, std::regex(pattern))) << failure;
    }

    // The symbols in the block list layout through SendHufBlock.
    Bytes SendSymbols(const Symbols& symbols)
    {
        HufContext huf(report_);
        HufBlockList blocks(huf);
        BitWriter out;
        EXPECT_TRUE(SendHufBlock(out, blocks, symbols.data(), static_cast<int>(symbols.size()), merge_));
        return BytesOf(out);
    }

private:
    CapturedReport report_;
    bool merge_ = false;
};

// Walks a block list by hand: the size of every block, and all symbols.
std::vector<int> BlockSizes(const Bytes& data, Symbols* symbolsOut)
{
    CapturedReport report;
    HufContext huf(report);
    BitReader in(data.data(), data.size(), &report);
    EXPECT_EQ(in.GetBits(25), 0u);
    EXPECT_EQ(in.GetBits(16), 0u);
    EXPECT_EQ(in.GetBits(3), 1u);
    EXPECT_EQ(in.GetBits(2), 0u);
    HufTable table;
    EXPECT_TRUE(AllocHufTable(report, &table, 257, 25, 1));
    std::vector<int> sizes;
    while (in.GetBit() == 1 && !report.Failed()) {
        const int size = static_cast<int>(in.GetBits(16)) + 1;
        sizes.push_back(size);
        EXPECT_TRUE(huf.ReceiveTable(in, &table));
        huf.CompCodes(&table);
        huf.CompDecode(&table);
        for (int i = 0; i < size; i++)
            symbolsOut->push_back(static_cast<uint16_t>(huf.GetSymbol(in)));
    }
    EXPECT_FALSE(report.Failed()) << report.FailureText();
    FreeHufTable(&table);
    return sizes;
}

// Symbols as the run-length stage makes them (0..256), drawn at random.
Symbols RandomSymbols(int n, uint32_t seed, int alphabet)
{
    const Bytes b = RandomBytes(n, seed, alphabet);
    return Symbols(b.begin(), b.end());
}

int CountLines(const std::string& log, const std::string& line)
{
    int count = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        count++;
    return count;
}

TEST_F(BwtCoder, BananaFields)
{
    const Bytes data = Encode(ToBytes("banana"));
    HandBits expected;
    expected.Put(25, 3);  // I
    expected.Put(25, 0);
    expected.Put(16, 0);
    expected.Put(3, 1);
    expected.Put(2, 0);
    expected.Put(1, 1);
    expected.Put(16, 4);  // five symbols: 111, 0, 100, 100, 1
    const size_t fixedBytes = (25 + 25 + 16 + 3 + 2 + 1 + 16) / 8;
    ASSERT_GT(data.size(), fixedBytes);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + fixedBytes),
              Bytes(expected.Data().begin(), expected.Data().begin() + fixedBytes));
    EXPECT_EQ(Decode(data, 6), ToBytes("banana"));
}

TEST_F(BwtCoder, VerboseLines)
{
    Set(2, 0);
    const Bytes data = Encode(ToBytes("banana"));
    const std::string encodeLog = TakeLog();
    const std::string blockLine = "BlockNb =    1, BlockSize =      5.00, TotalLen = ";
    EXPECT_EQ(encodeLog.substr(0, 6), "I = 3\n");
    EXPECT_EQ(encodeLog.find(blockLine), 6u) << encodeLog;
    EXPECT_NE(encodeLog.find(blockLine, 7), std::string::npos) << encodeLog;
    EXPECT_EQ(Decode(data, 6), ToBytes("banana"));
    EXPECT_EQ(TakeLog(), "I = 3\n");
}

TEST_F(BwtCoder, FirstCutIsBlocksOf256)
{
    const Symbols symbols = RandomSymbols(600, 5, 257);
    Symbols back;
    EXPECT_EQ(BlockSizes(SendSymbols(symbols), &back), (std::vector<int>{256, 256, 88}));
    EXPECT_EQ(back, symbols);

    Set(2, 0);
    TakeLog();
    SendSymbols(symbols);
    const std::string log = TakeLog();
    const std::string line = "BlockNb =    3, BlockSize =    200.00, TotalLen = ";
    EXPECT_EQ(log.find(line), 0u) << log;
    EXPECT_NE(log.find(line, 1), std::string::npos) << log;
}

// Blocks of one distribution gain from every merge, the leftmost pair
// first, up to the 65536 symbols a block can hold.
TEST_F(BwtCoder, MergingStopsAtTheBlockLimit)
{
    Symbols alternating(65536 + 256);
    for (size_t i = 0; i < alternating.size(); i++)
        alternating[i] = static_cast<uint16_t>(2 + i % 2);
    Set(0, 1);
    Symbols back;
    EXPECT_EQ(BlockSizes(SendSymbols(alternating), &back), (std::vector<int>{65536, 256}));
    EXPECT_EQ(back, alternating);
    alternating.resize(65536);
    back.clear();
    EXPECT_EQ(BlockSizes(SendSymbols(alternating), &back), (std::vector<int>{65536}));
}

// With -g the blocks that differ stay apart and the data still reads back;
// a merge trace line appears per merge at -v 3.
TEST_F(BwtCoder, MergedBlocksReadBack)
{
    Symbols symbols = RandomSymbols(2000, 9, 4);
    const Symbols other = RandomSymbols(2000, 10, 257);
    symbols.insert(symbols.end(), other.begin(), other.end());
    Set(3, 1);
    Symbols back;
    const std::vector<int> sizes = BlockSizes(SendSymbols(symbols), &back);
    const std::string log = TakeLog();
    EXPECT_EQ(back, symbols);
    EXPECT_LT(sizes.size(), 16u);
    EXPECT_GE(sizes.size(), 2u);
    EXPECT_EQ(CountLines(log, "Gain = "), 16 - static_cast<int>(sizes.size()));
}

// A block of one symbol draws the code construction's note for its price,
// for each price of a pair that has one symbol in all, and for its output:
// a warning from verbose level 2, where the prices are printed too.
TEST_F(BwtCoder, OneSymbolBlocksWarnForEveryConstruction)
{
    Symbols symbols(512, 2);
    symbols.insert(symbols.end(), 256, 5);
    const Symbols mixed = RandomSymbols(256, 3, 257);
    symbols.insert(symbols.end(), mixed.begin(), mixed.end());
    const std::string warning = "WARNING : HeapSize (1) < 2 in CompLens()...\n";
    for (const int verbose : {0, 2}) {
        Set(verbose, 0);
        TakeLog();
        Symbols back;
        EXPECT_EQ(BlockSizes(SendSymbols(symbols), &back).size(), 4u);
        const std::string log = TakeLog();
        EXPECT_EQ(back, symbols);
        EXPECT_EQ(CountLines(log, warning), verbose >= 2 ? 3 + 1 + 3 : 0) << "verbose " << verbose << "\n" << log;
    }
}

TEST_F(BwtCoder, EmptyBlockIsTheEmptyList)
{
    const Bytes data = Encode({});
    HandBits expected;
    expected.Put(25, 0);
    expected.Put(25, 0);
    expected.Put(16, 0);
    expected.Put(3, 1);
    expected.Put(2, 0);
    expected.Put(1, 0);
    EXPECT_EQ(data, expected.Data());
    EXPECT_EQ(Decode(data, 0), Bytes{});
}

// Method 1 description of a 257-symbol table whose codes all have length 1.
void PutTwoSymbolTable(HandBits& w, int first, int second)
{
    w.Put(9, static_cast<uint32_t>(second));  // LastSymbol
    int previous = first == 0 ? 1 : 0;
    w.Put(5, static_cast<uint32_t>(previous));  // symbol 0
    for (int s = 1; s <= second; s++) {
        if (s != first && s != second) {
            w.Put(1, 1);
        } else if (previous == 1) {
            w.Put(2, 1);  // 01: the same length
        } else {
            w.Put(4, 2);  // 0010: one up
            previous = 1;
        }
    }
}

// banana in the selector layout: Last nnbaaa, symbols 111 0 | 100 100 | 1 in
// blocks of two, table 0 for the first block and table 1 for the others.
HandBits SelectorStream(int tableBits, uint32_t tables, const std::vector<int>& unary)
{
    HandBits w;
    w.Put(25, 3);
    w.Put(25, 4);  // FullBlockSize - 1
    w.Put(16, 1);  // BlockSize - 1
    w.Put(3, static_cast<uint32_t>(tableBits - 1));
    w.Put(tableBits, tables - 1);
    PutTwoSymbolTable(w, 0, 111);  // codes: 0 -> 0, 111 -> 1
    PutTwoSymbolTable(w, 1, 100);  // codes: 1 -> 0, 100 -> 1
    for (const int k : unary) {
        for (int i = 0; i < k; i++)
            w.Put(1, 1);
        w.Put(1, 0);
    }
    for (const int bit : {1, 0, 1, 1, 0})
        w.Put(1, static_cast<uint32_t>(bit));
    return w;
}

TEST_F(BwtCoder, SelectorLayoutDecodes)
{
    // Selectors move-to-front coded: table 0 -> 0, table 1 -> 1, table 1 -> 0.
    const HandBits w = SelectorStream(3, 2, {0, 1, 0});
    Set(2, 0);
    EXPECT_EQ(Decode(w.Data(), 6), ToBytes("banana"));
    EXPECT_EQ(TakeLog(),
              "I = 3\nFullBlockSize = 5\nBlockSize = 2\nBlockNb = 3\nTableNb = 2\n");
    // Two tables announced in the 2-bit width also take the selector layout.
    EXPECT_EQ(Decode(SelectorStream(2, 2, {0, 1, 0}).Data(), 6), ToBytes("banana"));
}

TEST_F(BwtCoder, DamagedSelectorLayout)
{
    // A selector that names a third table of two.
    ExpectFailure(SelectorStream(3, 2, {0, 2, 0}).Data(), 6,
                  "FATAL ERROR : Selector \\(2\\) >= TableNb \\(2\\) in ReceiveHufBlock\\(\\) !!!");
    // The layout fields alone, with one table in a 3-bit field.
    const auto layout = [](uint32_t fullBlockSize, uint32_t blockSize) {
        HandBits w;
        w.Put(25, 0);  // I
        w.Put(25, fullBlockSize - 1);
        w.Put(16, blockSize - 1);
        w.Put(3, 2);
        w.Put(3, 0);
        return w.Data();
    };
    // 300 symbols in blocks of one: more blocks than selectors.
    ExpectFailure(layout(300, 1), 300, "FATAL ERROR : BlockNb \\(300\\) > 256 in ReceiveHufBlock\\(\\) !!!");
    // More symbols than the block has bytes.
    ExpectFailure(layout(100, 100), 50,
                  "FATAL ERROR : HufBlockSize \\(100\\) > N \\(50\\) in ReceiveHufBlock\\(\\) !!!");
}

TEST_F(BwtCoder, DamagedBlockList)
{
    const Bytes data = Encode(ToBytes("banana"));
    // Fewer bytes than the symbols make.
    ExpectFailure(data, 7, "BlockPos \\(6\\) != N \\(7\\) in DecodeRLE\\(\\)");
    // More symbols than the block has bytes, caught before they are stored.
    ExpectFailure(data, 4, "HufBlockSize \\(5\\) > N \\(4\\) in ReceiveHufBlock\\(\\)");
    // The data cut short.
    ExpectFailure(Bytes(data.begin(), data.begin() + 12), 6, "unexpected EOF");
}

// An index past the block cannot be undone: the decoder makes nothing and
// says so, and the block keeps what it held.
TEST_F(BwtCoder, IndexPastTheBlockMakesNothing)
{
    Bytes data = Encode(ToBytes("banana"));
    HandBits index;
    index.Put(25, 6);
    data[0] = index.Data()[0];
    data[1] = index.Data()[1];
    data[2] = index.Data()[2];
    data[3] = static_cast<uint8_t>((data[3] & 0x7F) | (index.Data()[3] & 0x80));
    int made = -1;
    std::string failure;
    EXPECT_EQ(Decode(data, 6, &made, &failure), Bytes(6, 0xEE));
    EXPECT_EQ(made, 0);
    EXPECT_EQ(failure, "");
}

}  // namespace
