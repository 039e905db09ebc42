// SPDX-License-Identifier: MIT
// The LZH block coder: slots, the layout of its data, the repeat distance,
// the Huffman blocks and their merging, and the decoder on damaged data.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "codec_util.h"
#include "entropy/huffman.h"
#include "entropy/huffman_tables.h"
#include "lzh/lz77_parse.h"
#include "lzh/lzh.h"
#include "lzh/lzh_slots.h"
#include "test_util.h"

namespace {

struct Encoded {
    Bytes data;
    std::string err;
};

// Encode of `block` with the given settings, bits padded to a byte.
Encoded Encode(const Bytes& block, int merge = 0, int verbose = 0)
{
    CapturedReport report(verbose);
    LzhEncoder encoder(report);
    BitWriter out;
    EXPECT_TRUE(encoder.Encode(out, block.data(), static_cast<int>(block.size()), merge != 0));
    Encoded e;
    e.err = report.Text();
    e.data = BytesOf(out);
    return e;
}

// Decode of `data` into a block of n bytes that starts out as garbage;
// `made` is what the decoder says it made.
Bytes Decode(const Bytes& data, int n, int* made = nullptr)
{
    Bytes block(static_cast<size_t>(n) + 1, 0xAA);
    CapturedReport report;
    LzhDecoder decoder(report);
    BitReader in(data.data(), data.size(), &report);
    const int count = decoder.Decode(in, block.data(), n);
    EXPECT_FALSE(report.Failed()) << report.FailureText();
    if (made != nullptr)
        *made = count;
    else
        EXPECT_EQ(count, n);
    EXPECT_EQ(block[n], 0xAA) << "written past the block";
    block.resize(n);
    return block;
}

// What the data says, read with an independent walk of its layout.
struct Code {
    int symbol;
    int lenExtra = -1;   // value of the length's extra bits, -1 for none
    int distExtra = -1;  // value of the distance's extra bits, -1 for none
};
struct HufBlock {
    int count;
    std::vector<Code> codes;
};

std::vector<HufBlock> ReadLayout(const Bytes& data)
{
    CapturedReport report;
    HufContext huf(report);
    BitReader in(data.data(), data.size(), &report);
    std::vector<HufBlock> blocks;
    HufTable table{};
    EXPECT_TRUE(AllocHufTable(report, &table, 800, 25, 2));
    while (in.GetBit() == 1 && !report.Failed()) {
        HufBlock b{static_cast<int>(in.GetBits(16)) + 1, {}};
        EXPECT_TRUE(huf.ReceiveTable(in, &table));
        huf.CompCodes(&table);
        huf.CompDecode(&table);
        for (int k = 0; k < b.count; k++) {
            Code c{huf.GetSymbol(in)};
            if (c.symbol >= 256) {
                const int ls = (c.symbol - 256) / 32;
                const int ds = (c.symbol - 256) % 32;
                if (ls < 16 && SlotOf(ls).Bits > 0)
                    c.lenExtra = static_cast<int>(in.GetBits(SlotOf(ls).Bits));
                if (SlotOf(ds).Bits > 0)
                    c.distExtra = static_cast<int>(in.GetBits(SlotOf(ds).Bits));
            }
            b.codes.push_back(c);
        }
        blocks.push_back(b);
    }
    EXPECT_FALSE(report.Failed()) << report.FailureText();
    FreeHufTable(&table);
    return blocks;
}

std::vector<int> Symbols(const std::vector<HufBlock>& blocks)
{
    std::vector<int> symbols;
    for (const HufBlock& b : blocks)
        for (const Code& c : b.codes)
            symbols.push_back(c.symbol);
    return symbols;
}

TEST(LzhCoder, SlotTable)
{
    for (int v = 0; v <= 65535; v++) {
        int s = 0;
        while (s < 31 && SlotOf(s + 1).Base <= v)
            s++;
        ASSERT_EQ(GetSlot(v), s) << v;
    }
    const std::vector<std::pair<int, SlotRow>> rows = {{0, {0, 0}},    {3, {3, 0}},      {4, {4, 1}},
                                                       {10, {32, 4}},  {16, {256, 7}},   {17, {384, 7}},
                                                       {30, {32768, 14}}, {31, {49152, 14}}};
    for (const auto& [s, row] : rows) {
        EXPECT_EQ(SlotOf(s).Base, row.Base) << s;
        EXPECT_EQ(SlotOf(s).Bits, row.Bits) << s;
    }
    EXPECT_EQ(SlotOf(31).Base + (1 << SlotOf(31).Bits) - 1, 65535);
}

TEST(LzhCoder, OneByteBlockLayout)
{
    const Encoded e = Encode(ToBytes("a"));
    // 1, count 0, the table: LastSymbol 97; the length code (symbol 1 -> 0,
    // symbol 4 -> 1) in 5 + 5 * 4 bits; the runs: 1 (length 1), 0 + 85
    // (96 zeros), 1 (length 1); the codeword 1 of 'a'; the end bit 0.
    HandBits w;
    for (const auto& [n, v] : std::vector<std::pair<int, uint32_t>>{
             {1, 1}, {16, 0}, {10, 97}, {5, 4}, {4, 0}, {4, 1}, {4, 0}, {4, 0}, {4, 1},
             {1, 1}, {1, 0}, {7, 85}, {1, 1}, {1, 1}, {1, 0}})
        w.Put(n, v);
    EXPECT_EQ(e.data, w.Data());
    // The single counted symbol is noted for the cost estimate and the
    // output, from verbose level 2 only.
    EXPECT_EQ(e.err, "");
    const std::string noted = Encode(ToBytes("a"), 0, 2).err;
    const std::string note = "WARNING : HeapSize (1) < 2 in CompLens()...\n";
    const size_t first = noted.find(note);
    EXPECT_NE(first, std::string::npos) << noted;
    EXPECT_NE(noted.find(note, first + 1), std::string::npos) << noted;
    EXPECT_EQ(Decode(e.data, 1), ToBytes("a"));
}

TEST(LzhCoder, EmptyBlockIsTheEndBitAlone)
{
    const Encoded e = Encode({});
    EXPECT_EQ(e.data, Bytes{0x00});
    EXPECT_EQ(e.err, "");
    EXPECT_EQ(Encode({}, 0, 2).err.find("WARNING : Malloc(0)...\nWARNING : Malloc(0)...\n"), 0u);
    EXPECT_EQ(Decode(e.data, 0), Bytes{});
}

TEST(LzhCoder, WorkedExamples)
{
    std::vector<HufBlock> blocks = ReadLayout(Encode(ToBytes("abcabcabc")).data);
    ASSERT_EQ(blocks.size(), 1U);
    EXPECT_EQ(blocks[0].count, 4);
    EXPECT_EQ(Symbols(blocks), (std::vector<int>{97, 98, 99, 355}));
    EXPECT_EQ(blocks[0].codes[3].lenExtra, -1);
    EXPECT_EQ(blocks[0].codes[3].distExtra, -1);

    blocks = ReadLayout(Encode(Bytes(300, 'a')).data);
    EXPECT_EQ(Symbols(blocks), (std::vector<int>{97, 768, 576}));
    EXPECT_EQ(blocks[0].codes[1].lenExtra, -1);  // 259 has no length bits
    EXPECT_EQ(blocks[0].codes[2].lenExtra, 5);   // 0101
    EXPECT_EQ(blocks[0].codes[2].distExtra, -1);
}

TEST(LzhCoder, LengthAndDistanceExtremes)
{
    // Length 258 at the repeat distance 1, then length 3 at distance 4.
    Bytes block(259, 'q');
    block.push_back('r');
    block.insert(block.end(), 3, 'q');
    std::vector<HufBlock> blocks = ReadLayout(Encode(block).data);
    EXPECT_EQ(Symbols(blocks), (std::vector<int>{'q', 256 + 32 * 15 + 0, 'r', 256 + 32 * 0 + 4}));
    EXPECT_EQ(blocks[0].codes[1].lenExtra, 63);
    EXPECT_EQ(blocks[0].codes[3].lenExtra, -1);
    EXPECT_EQ(blocks[0].codes[3].distExtra, 0);

    // 20 bytes again 65535 bytes back: length slot 8 (bits 001), slot 31.
    Bytes far = RandomBytes(65535 + 40, 77);
    for (int i = 0; i < 20; i++)
        far[65535 + i] = far[i];
    bool found = false;
    for (const HufBlock& b : ReadLayout(Encode(far).data))
        for (const Code& c : b.codes)
            found |= c.symbol == 256 + 32 * 8 + 31 && c.lenExtra == 1 && c.distExtra == 16383;
    EXPECT_TRUE(found);
}

int LibraryCodeCount(const Bytes& block)
{
    CapturedReport report;
    MatchFinder finder(report);
    std::vector<uint16_t> lens(block.size());
    std::vector<uint16_t> dists(block.size());
    return finder.CollectStrings(block.data(), static_cast<int>(block.size()), lens.data(), dists.data());
}

TEST(LzhCoder, HuffmanBlocksOf1024Codes)
{
    // Distinct byte pairs give no string: one literal per byte.
    auto literals = [](int n) {
        Bytes b;
        for (int i = 0; b.size() < static_cast<size_t>(n); i++) {
            b.push_back(static_cast<uint8_t>(i % 256));
            if (b.size() < static_cast<size_t>(n))
                b.push_back(static_cast<uint8_t>(i / 256 * 37 + 1));
        }
        return b;
    };
    for (const int n : {1024, 1025, 3000}) {
        const Bytes block = literals(n);
        ASSERT_EQ(static_cast<int>(LibraryCodeCount(block)), n);
        const std::vector<HufBlock> blocks = ReadLayout(Encode(block).data);
        ASSERT_EQ(static_cast<int>(blocks.size()), (n + 1023) / 1024) << n;
        for (size_t i = 0; i + 1 < blocks.size(); i++)
            EXPECT_EQ(blocks[i].count, 1024);
        EXPECT_EQ(blocks.back().count, n - 1024 * (static_cast<int>(blocks.size()) - 1));
        EXPECT_EQ(Decode(Encode(block).data, n), block);
        EXPECT_EQ(Decode(Encode(block, 1).data, n), block);
    }
}

TEST(LzhCoder, TheRepeatDistanceRunsAcrossHuffmanBlocks)
{
    // A literal, then strings of 259 at distance 1: the first string is the
    // repeat of the initial distance 1, and so is the first code of the
    // second Huffman block. Blocks of that one symbol are noted at level 2
    // only.
    const Bytes block(1 + 259 * 1100, 'a');
    const Encoded e = Encode(block);
    const std::vector<HufBlock> blocks = ReadLayout(e.data);
    ASSERT_EQ(blocks.size(), 2U);
    EXPECT_EQ(blocks[1].codes[0].symbol, 768);
    for (const HufBlock& b : blocks)
        for (size_t i = (&b == &blocks[0] ? 1 : 0); i < b.codes.size(); i++)
            ASSERT_EQ(b.codes[i].symbol, 768);
    EXPECT_EQ(e.err, "");
    EXPECT_EQ(Decode(e.data, static_cast<int>(block.size())), block);
}

TEST(LzhCoder, FiguresAtVerbose2And3)
{
    Encoded e = Encode(ToBytes("abcabcabc"), 0, 2);
    const std::string stats = "4 codes, 3 literals (75.00%) and 1 strings (25.00%), len 6.00, dist 3.00\n";
    EXPECT_EQ(e.err.substr(0, e.err.find("Done.\n") + 6), "Collecting strings ...  0%\b\b\b11%\b\b\b22%\b\b\b33%\b\b\bDone.\n");
    const size_t at = e.err.find(stats);
    ASSERT_NE(at, std::string::npos) << e.err;
    const std::string rest = e.err.substr(at + stats.size());
    EXPECT_EQ(rest.rfind("BlockNb =    1, BlockSize =      4.00, TotalLen = ", 0), 0U) << rest;
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1);

    // Three alike Huffman blocks: with -g two merges, one Gain line each at
    // -v 3, and the BlockNb line before and after merging.
    const Bytes block = RandomBytes(3 * 1024, 5, 200);
    e = Encode(block, 1, 3);
    EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 6) << e.err;
    EXPECT_NE(e.err.find("BlockNb =    3, BlockSize =   1024.00, TotalLen = "), std::string::npos) << e.err;
    EXPECT_NE(e.err.find(", Gain = "), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("BlockNb =    1, BlockSize =   3072.00, TotalLen = "), std::string::npos) << e.err;
    EXPECT_EQ(ReadLayout(e.data).size(), 1U);
    EXPECT_EQ(Decode(e.data, static_cast<int>(block.size())), block);
    e = Encode(block, 1, 2);
    EXPECT_EQ(e.err.find(", Gain = "), std::string::npos);
}

// Writes LZH data of one Huffman block holding `symbols`, each string
// symbol followed by `extra` bits as (width, value) pairs.
Bytes HandMade(const std::vector<int>& symbols, const std::vector<std::pair<int, uint32_t>>& extra)
{
    std::vector<int> counts(800, 0);
    for (const int s : symbols)
        counts[s]++;
    CapturedReport report;
    HufContext huf(report);
    HufTable table{};
    EXPECT_TRUE(AllocHufTable(report, &table, 800, 25, 2));
    BitWriter out;
    out.PutBit(1);
    out.PutBits(16, static_cast<uint32_t>(symbols.size() - 1));
    huf.CompLens(&table, counts.data());
    huf.SendTable(out, &table);
    huf.CompCodes(&table);
    size_t e = 0;
    for (const int s : symbols) {
        PutHufSymbol(out, &table, s);
        if (s >= 256 && e < extra.size()) {
            out.PutBits(extra[e].first, extra[e].second);
            e++;
        }
    }
    out.PutBit(0);
    FreeHufTable(&table);
    return BytesOf(out);
}

TEST(LzhCoder, DamagedStringsStayInsideTheBlock)
{
    // A string copying from before the block: those bytes read as 0.
    Bytes data = HandMade({'x', 256 + 32 * 1 + 3}, {});  // length 4, distance 3
    EXPECT_EQ(Decode(data, 5), (Bytes{'x', 0, 0, 'x', 0}));
    // A string past the end of the block is cut there.
    data = HandMade({'x', 256 + 32 * 16 + 0, 'y'}, {});
    EXPECT_EQ(Decode(data, 4), (Bytes{'x', 'x', 'x', 'x'}));
    // Data that ends before the block is full says so: the decoder made 2
    // bytes and leaves the rest as it was.
    data = HandMade({'x', 'y'}, {});
    int made = 0;
    EXPECT_EQ(Decode(data, 6, &made), (Bytes{'x', 'y', 0xAA, 0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(made, 2);
    // No codes at all: nothing made.
    EXPECT_EQ(Decode(Bytes{0x00}, 3, &made), (Bytes{0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(made, 0);
    // The largest distance from a block of three bytes.
    data = HandMade({'x', 256 + 32 * 0 + 31}, {{14, 16383}});
    EXPECT_EQ(Decode(data, 4), (Bytes{'x', 0, 0, 0}));
}

TEST(LzhCoder, TruncatedDataFailsTheReport)
{
    const Bytes block = RandomBytes(20000, 3, 20);
    const Bytes data = Encode(block).data;
    for (const size_t keep : {size_t{0}, size_t{1}, size_t{3}, data.size() / 2, data.size() - 1}) {
        CapturedReport report;
        LzhDecoder decoder(report);
        BitReader in(data.data(), keep, &report);
        Bytes out(20000);
        decoder.Decode(in, out.data(), 20000);
        EXPECT_EQ(report.GetStatus(), Status::kDamaged) << keep;
        EXPECT_NE(std::string(report.FailureText()).find("unexpected EOF in input stream"), std::string::npos) << keep;
        EXPECT_EQ(report.Text(), "") << keep;
    }
}

// One decoder, several blocks: each one decodes on its own.
TEST(LzhCoder, ADecoderServesBlockAfterBlock)
{
    CapturedReport report;
    LzhEncoder encoder(report);
    LzhDecoder decoder(report);
    for (uint32_t seed = 1; seed <= 4; seed++) {
        const Bytes block = RandomBytes(30000 + seed * 1000, seed, 4 + seed * 30);
        BitWriter out;
        ASSERT_TRUE(encoder.Encode(out, block.data(), static_cast<int>(block.size()), seed % 2 == 0));
        const Bytes data = BytesOf(out);
        BitReader in(data.data(), data.size(), &report);
        Bytes back(block.size());
        EXPECT_EQ(decoder.Decode(in, back.data(), static_cast<int>(back.size())), static_cast<int>(back.size()));
        EXPECT_EQ(back, block) << seed;
    }
}

}  // namespace
