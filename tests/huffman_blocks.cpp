// SPDX-License-Identifier: MIT
// Pricing and greedy merging of Huffman blocks.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "codec_util.h"
#include "entropy/huffman.h"
#include "entropy/huffman_blocks.h"
#include "test_util.h"

namespace {

// A block of `size` symbols spread evenly over symbols [first, first + span).
struct Stretch {
    int size;
    int first;
    int span;
};

// Builds the list, merges it, and returns the [Start, End) of every block.
std::vector<std::pair<int, int>> Merged(const std::vector<Stretch>& stretches, std::string* trace = nullptr)
{
    CapturedReport report;
    HufContext huf(report);
    HufBlockList list(huf);
    HufTable table{};
    EXPECT_TRUE(AllocHufTable(report, &table, 800, 25, 2));
    list.Start(&table, true);
    int start = 0;
    for (const Stretch& s : stretches) {
        HufBlockNode* const node = list.Append(start, start + s.size);
        for (int i = 0; i < s.size; i++)
            node->Counts[s.first + i % s.span]++;
        start += s.size;
    }
    list.Price();
    report.SetVerbose(trace != nullptr ? 3 : 0);
    report.Take();
    list.Merge(start);
    if (trace != nullptr)
        *trace = report.Text();
    std::vector<std::pair<int, int>> blocks;
    for (const HufBlockNode* node = list.First(); node != nullptr; node = node->Next) {
        blocks.emplace_back(node->Start, node->End);
        EXPECT_EQ(node->Size, node->End - node->Start);
    }
    EXPECT_EQ(list.BlockNb(), static_cast<int>(blocks.size()));
    list.Free();
    FreeHufTable(&table);
    return blocks;
}

using Blocks = std::vector<std::pair<int, int>>;

TEST(HuffmanBlocks, AlikeNeighboursMergeUpTo65536Symbols)
{
    EXPECT_EQ(Merged({{32768, 0, 40}, {32768, 0, 40}}), (Blocks{{0, 65536}}));
    EXPECT_EQ(Merged({{32768, 0, 40}, {32769, 0, 40}}), (Blocks{{0, 32768}, {32768, 65537}}));
}

TEST(HuffmanBlocks, EqualGainsMergeThePairNearestTheFront)
{
    // After the first merge the cap forbids the second one.
    EXPECT_EQ(Merged({{30000, 0, 40}, {30000, 0, 40}, {30000, 0, 40}}), (Blocks{{0, 60000}, {60000, 90000}}));
}

TEST(HuffmanBlocks, AMergeThatCostsBitsIsNotMade)
{
    // Disjoint alphabets of 256 symbols: merged, every symbol costs one bit more.
    EXPECT_EQ(Merged({{4096, 0, 256}, {4096, 256, 256}}), (Blocks{{0, 4096}, {4096, 8192}}));
    // A small block of few symbols next to a large one of the same symbols merges.
    EXPECT_EQ(Merged({{4096, 0, 8}, {16, 0, 8}, {4096, 300, 256}}), (Blocks{{0, 4112}, {4112, 8208}}));
}

TEST(HuffmanBlocks, TheMergeTraceHasOneGainLinePerMerge)
{
    std::string trace;
    Merged({{1024, 0, 40}, {1024, 0, 40}, {1024, 0, 40}}, &trace);
    // Three alike blocks of 40 symbols: each merge saves one table and a header.
    const std::string first = "BlockNb =    2, BlockSize =   1536.00, TotalLen = ";
    ASSERT_EQ(trace.compare(0, first.size(), first), 0) << trace;
    size_t lines = 0;
    for (size_t at = 0; (at = trace.find("Gain = ", at)) != std::string::npos; at++)
        lines++;
    EXPECT_EQ(lines, 2U) << trace;
    EXPECT_NE(trace.find("\nBlockNb =    1, BlockSize =   3072.00, TotalLen = "), std::string::npos) << trace;
}

TEST(HuffmanBlocks, TotalLenIsTheSumOfCostsMinusTheGains)
{
    CapturedReport report;
    HufContext huf(report);
    HufBlockList list(huf);
    HufTable table{};
    ASSERT_TRUE(AllocHufTable(report, &table, 257, 25, 1));
    list.Start(&table, true);
    for (int b = 0; b < 4; b++) {
        HufBlockNode* const node = list.Append(b * 256, b * 256 + 256);
        for (int i = 0; i < 256; i++)
            node->Counts[(i * (b + 1)) % 13]++;
    }
    list.Price();
    int64_t sum = 0;
    for (const HufBlockNode* node = list.First(); node != nullptr; node = node->Next)
        sum += node->Cost;
    EXPECT_EQ(list.TotalLen(), sum);
    list.Merge(1024);
    int64_t merged = 0;
    for (const HufBlockNode* node = list.First(); node != nullptr; node = node->Next)
        merged += node->Cost;
    ASSERT_LT(list.BlockNb(), 4);
    // The total drops by the bits saved: table and symbols, and one header per merge.
    EXPECT_EQ(list.TotalLen(), merged - 17 * (4 - list.BlockNb()));
    EXPECT_LE(list.TotalLen(), sum);
    list.Free();
    FreeHufTable(&table);
}

// At verbose level 2, where the notes of a table of one symbol show.
TEST(HuffmanBlocks, PricingWarnsTheSameWithOrWithoutMerging)
{
    for (const int merge : {0, 1}) {
        CapturedReport report(2);
        HufContext huf(report);
        HufBlockList list(huf);
        HufTable table{};
        ASSERT_TRUE(AllocHufTable(report, &table, 800, 25, 2));
        list.Start(&table, merge != 0);
        for (int b = 0; b < 3; b++)
            list.Append(b * 10, b * 10 + 10)->Counts[768] = 10;
        // Symbols 0 and 1 alone: lengths 1 and 1, one run symbol.
        HufBlockNode* const last = list.Append(30, 40);
        last->Counts[0] = 5;
        last->Counts[1] = 5;
        HufBlockNode* const after = list.Append(40, 50);
        after->Counts[0] = 10;
        list.Price();
        const std::string err = report.Text();
        const std::string one = "WARNING : HeapSize (1) < 2 in CompLens()...\n";
        // Costs: the three blocks of 768, {0, 1} (its run code), {0} (itself
        // and its run code): 6. Pairs: 768 + 768 twice, {0, 1} + {0} (its
        // run code): 3.
        std::string expected;
        for (int k = 0; k < 9; k++)
            expected += one;
        EXPECT_EQ(err, expected) << merge;
        list.Free();
        FreeHufTable(&table);
    }
}

TEST(HuffmanBlocks, PricingWarnsTheSameWithOrWithoutMergingOnRandomLists)
{
    const std::vector<int> few = {0, 1, 2, 97, 768};
    for (const int lenMethod : {1, 2}) {
        for (uint32_t seed = 1; seed <= 150; seed++) {
            const Bytes noise = RandomBytes(4 * few.size(), seed);
            std::string err[2];
            for (const int merge : {0, 1}) {
                CapturedReport report;
                HufContext huf(report);
                HufBlockList list(huf);
                HufTable table{};
                ASSERT_TRUE(AllocHufTable(report, &table, 800, 25, lenMethod));
                list.Start(&table, merge != 0);
                for (int b = 0; b < 4; b++) {
                    HufBlockNode* const node = list.Append(b * 10, b * 10 + 10);
                    for (size_t k = 0; k < few.size(); k++)
                        node->Counts[few[k]] = noise[b * few.size() + k] % 3 == 0 ? 1 + noise[b] % 4 : 0;
                }
                list.Price();
                err[merge] = report.Text();
                list.Free();
                FreeHufTable(&table);
            }
            ASSERT_EQ(err[0], err[1]) << lenMethod << " " << seed;
        }
    }
}

}  // namespace
