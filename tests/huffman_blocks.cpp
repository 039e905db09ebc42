// Pricing and greedy merging of Huffman blocks.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "entropy/huffman.h"
#include "entropy/huffman_blocks.h"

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
    HufTable table{};
    AllocHufTable(&table, 800, 25, 2);
    StartHufBlocks(&table, "test block node");
    int start = 0;
    for (const Stretch& s : stretches) {
        HufBlockNode* const node = AppendHufBlock(start, start + s.size);
        for (int i = 0; i < s.size; i++)
            node->Counts[s.first + i % s.span]++;
        start += s.size;
    }
    PriceHufBlocks();
    Verbose = trace != nullptr ? 3 : 0;
    testing::internal::CaptureStderr();
    MergeHufBlocks(start);
    const std::string err = testing::internal::GetCapturedStderr();
    if (trace != nullptr)
        *trace = err;
    Verbose = 0;
    std::vector<std::pair<int, int>> blocks;
    for (const HufBlockNode* node = FirstHufBlock(); node != nullptr; node = node->Next) {
        blocks.emplace_back(node->Start, node->End);
        EXPECT_EQ(node->Size, node->End - node->Start);
    }
    EXPECT_EQ(HufBlockNb(), static_cast<int>(blocks.size()));
    FreeHufBlocks();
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
    HufTable table{};
    AllocHufTable(&table, 257, 25, 1);
    StartHufBlocks(&table, "test block node");
    for (int b = 0; b < 4; b++) {
        HufBlockNode* const node = AppendHufBlock(b * 256, b * 256 + 256);
        for (int i = 0; i < 256; i++)
            node->Counts[(i * (b + 1)) % 13]++;
    }
    PriceHufBlocks();
    int64_t sum = 0;
    for (const HufBlockNode* node = FirstHufBlock(); node != nullptr; node = node->Next)
        sum += node->Cost;
    EXPECT_EQ(HufBlocksTotalLen(), sum);
    MergeHufBlocks(1024);
    int64_t merged = 0;
    for (const HufBlockNode* node = FirstHufBlock(); node != nullptr; node = node->Next)
        merged += node->Cost;
    ASSERT_LT(HufBlockNb(), 4);
    // The total drops by the bits saved: table and symbols, and one header per merge.
    EXPECT_EQ(HufBlocksTotalLen(), merged - 17 * (4 - HufBlockNb()));
    EXPECT_LE(HufBlocksTotalLen(), sum);
    FreeHufBlocks();
    FreeHufTable(&table);
}

}  // namespace
