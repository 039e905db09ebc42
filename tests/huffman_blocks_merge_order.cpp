// SPDX-License-Identifier: MIT
// The greedy merging of Huffman blocks makes the same merges, in the same
// order, as a plain scan of every neighbour pair before each merge.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "codec_util.h"
#include "entropy/huffman.h"
#include "entropy/huffman_blocks.h"
#include "entropy/huffman_tables.h"
#include "test_util.h"

namespace {

struct FirstBlock {
    int size;
    std::vector<int> counts;
};

struct MergeCase {
    std::string name;
    std::vector<FirstBlock> blocks;
    int symbolNb;
    int lenMethod;
};

struct MergeResult {
    std::string trace;  // the Gain lines
    std::vector<std::pair<int, int>> blocks;
    int64_t totalLen;
};

std::string GainLine(int blockNb, int symbolNb, int64_t totalLen, int gain)
{
    char line[128];
    snprintf(line, sizeof line, "BlockNb = %4d, BlockSize = %9.2f, TotalLen = %10.2f, Gain = %7.2f\n", blockNb,
             static_cast<double>(symbolNb) / blockNb, static_cast<double>(totalLen) / 8.0, gain / 8.0);
    return line;
}

MergeResult MergeInLibrary(const MergeCase& c)
{
    CapturedReport report;
    HufContext huf(report);
    HufBlockList list(huf);
    HufTable table{};
    EXPECT_TRUE(AllocHufTable(report, &table, c.symbolNb, kHufMaxLen, c.lenMethod));
    list.Start(&table, true);
    int start = 0;
    for (const FirstBlock& b : c.blocks) {
        std::copy(b.counts.begin(), b.counts.end(), list.Append(start, start + b.size)->Counts);
        start += b.size;
    }
    list.Price();
    report.SetVerbose(3);
    report.Take();
    list.Merge(start);
    MergeResult r;
    r.trace = report.Text();
    for (const HufBlockNode* node = list.First(); node != nullptr; node = node->Next)
        r.blocks.emplace_back(node->Start, node->End);
    r.totalLen = list.TotalLen();
    list.Free();
    FreeHufTable(&table);
    return r;
}

// Rescans every pair before each merge. The price of a run of first blocks
// depends on nothing else, so it is remembered by the run's bounds.
MergeResult MergeByScan(const MergeCase& c)
{
    CapturedReport report;
    HufContext huf(report);
    HufTable table{};
    EXPECT_TRUE(AllocHufTable(report, &table, c.symbolNb, kHufMaxLen, c.lenMethod));
    std::map<std::pair<size_t, size_t>, int> priceOf;
    const auto price = [&](size_t first, size_t last) {
        const auto found = priceOf.find({first, last});
        if (found != priceOf.end())
            return found->second;
        std::vector<int> counts(static_cast<size_t>(c.symbolNb), 0);
        for (size_t k = first; k < last; k++)
            for (size_t i = 0; i < counts.size(); i++)
                counts[i] += c.blocks[k].counts[i];
        huf.CompLens(&table, counts.data());
        return priceOf[{first, last}] = huf.TableCost(&table);
    };
    std::vector<size_t> bounds;  // first blocks [bounds[i], bounds[i + 1]) form block i
    std::vector<int> starts;     // symbol index of every first block, and the end
    MergeResult r;
    r.totalLen = 0;
    for (size_t k = 0; k <= c.blocks.size(); k++) {
        bounds.push_back(k);
        starts.push_back(k == 0 ? 0 : starts.back() + c.blocks[k - 1].size);
        if (k > 0)
            r.totalLen += price(k - 1, k);
    }
    for (;;) {
        size_t best = 0;
        int bestGain = -1;
        for (size_t i = 0; i + 2 < bounds.size(); i++) {
            const size_t a = bounds[i], b = bounds[i + 1], end = bounds[i + 2];
            if (starts[end] - starts[a] > kHufBlockMaxSize)
                continue;
            const int gain = price(a, b) + price(b, end) - price(a, end) + kHufBlockHeaderBits;
            if (gain > bestGain) {
                bestGain = gain;
                best = i;
            }
        }
        if (bestGain < 0)
            break;
        bounds.erase(bounds.begin() + static_cast<std::ptrdiff_t>(best) + 1);
        r.totalLen -= bestGain;
        r.trace += GainLine(static_cast<int>(bounds.size()) - 1, starts.back(), r.totalLen, bestGain);
    }
    for (size_t i = 0; i + 1 < bounds.size(); i++)
        r.blocks.emplace_back(starts[bounds[i]], starts[bounds[i + 1]]);
    FreeHufTable(&table);
    return r;
}

// Returns the merges made, for the cases that must make many.
size_t ExpectSameMerges(const MergeCase& c)
{
    const MergeResult expected = MergeByScan(c);
    const MergeResult got = MergeInLibrary(c);
    EXPECT_EQ(got.trace, expected.trace) << c.name;
    EXPECT_EQ(got.blocks, expected.blocks) << c.name;
    EXPECT_EQ(got.totalLen, expected.totalLen) << c.name;
    return c.blocks.size() - expected.blocks.size();
}

// The first cut of a symbol sequence into blocks of `cut`.
MergeCase Cut(const std::string& name, const std::vector<int>& symbols, int cut, int symbolNb, int lenMethod)
{
    MergeCase c{name, {}, symbolNb, lenMethod};
    for (size_t start = 0; start < symbols.size(); start += static_cast<size_t>(cut)) {
        const size_t end = std::min(start + static_cast<size_t>(cut), symbols.size());
        FirstBlock b{static_cast<int>(end - start), std::vector<int>(static_cast<size_t>(symbolNb), 0)};
        for (size_t i = start; i < end; i++)
            b.counts[static_cast<size_t>(symbols[i])]++;
        c.blocks.push_back(b);
    }
    return c;
}

std::vector<int> FromBytes(const Bytes& bytes)
{
    return std::vector<int>(bytes.begin(), bytes.end());
}

// Equal blocks tie on every pair at first; blocks of 5000 let at most 13
// merge, so the size limit shapes the result too.
std::vector<int> Periodic(int n, int period)
{
    std::vector<int> symbols(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        symbols[static_cast<size_t>(i)] = (i % period) * 5 % 97;
    return symbols;
}

// LZH-like symbols: literals of text with string symbols above 256.
std::vector<int> WideSymbols(const Bytes& bytes)
{
    std::vector<int> symbols;
    for (size_t i = 0; i < bytes.size(); i++)
        symbols.push_back(bytes[i] < 0x60 ? 256 + (bytes[i] * 7 + static_cast<int>(i % 3)) % 544 : bytes[i]);
    return symbols;
}

TEST(HuffmanBlocksMergeOrder, SameMergesAsAScanOfEveryPairOnLongInputs)
{
    const Bytes text = ReadDataFile("alice29.txt");
    ASSERT_GT(text.size(), 100000U);
    const Bytes binary = ReadDataFile("kennedy-head.xls");
    EXPECT_GT(ExpectSameMerges(Cut("random", FromBytes(RandomBytes(150000, 7)), 256, 257, 1)), 50U);
    EXPECT_GT(ExpectSameMerges(Cut("random small alphabet", FromBytes(RandomBytes(120000, 9, 6)), 256, 257, 1)), 50U);
    EXPECT_GT(ExpectSameMerges(Cut("periodic", Periodic(150000, 64), 256, 257, 1)), 50U);
    EXPECT_GT(ExpectSameMerges(Cut("periodic at the size limit", Periodic(600000, 50), 5000, 257, 1)), 50U);
    EXPECT_GT(ExpectSameMerges(Cut("text", FromBytes(text), 256, 257, 1)), 50U);
    const std::vector<int> wide = WideSymbols(binary);
    EXPECT_GT(ExpectSameMerges(Cut("wide symbols, run lengths", wide, 1024, 800, 2)), 50U);
}

// Short lists of blocks with few counts but many symbols: gains repeat
// often and the size limit stops many pairs, so a pair that has grown too
// large may still show the gain it had when it fitted.
TEST(HuffmanBlocksMergeOrder, SameMergesAsAScanOfEveryPairOnShortListsNearTheLimit)
{
    for (uint32_t seed = 1; seed <= 400; seed++) {
        const Bytes noise = RandomBytes(80, seed);
        MergeCase c{"seed " + std::to_string(seed), {}, 257, 1 + static_cast<int>(seed % 2)};
        for (size_t k = 0; k < 4U + noise[0] % 9; k++) {
            FirstBlock b{5000 * (1 + noise[1 + k] % 8), std::vector<int>(257, 0)};
            for (size_t i = 0; i < 4; i++)
                b.counts[2 + i] = noise[16 + 4 * k + i] % 4;
            b.counts[2 + k % 4]++;  // two symbols at least: no warning from the pricing
            b.counts[2 + (k + 1) % 4]++;
            c.blocks.push_back(b);
        }
        ExpectSameMerges(c);
    }
}

}  // namespace
