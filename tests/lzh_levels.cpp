// SPDX-License-Identifier: MIT
// The levels of the LZH encoder (every level's round trip is in the table
// of tests/method_round_trips.cpp). The default level writes what the
// format's encoder writes; the parse of every kind keeps the rules of the
// codes; the match finder's strings of every length are real and nearest;
// the Huffman blocks chosen by cost cover the codes within the format's
// limit and never cost more than the first cut; the pricing of a block is
// the format's own; and the memory of the higher levels stays within the
// share that the method states.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "api_util.h"
#include "codec_util.h"
#include "entropy/huffman.h"
#include "entropy/huffman_tables.h"
#include "foundation/memory.h"
#include "lzh/lz77_optimal.h"
#include "lzh/lz77_parse.h"
#include "lzh/lzh.h"
#include "lzh/lzh_blocks.h"
#include "lzh/lzh_level.h"
#include "lzh/lzh_slots.h"
#include "shaped_inputs.h"
#include "test_util.h"

namespace {

// The shapes of the parse tests: LZH's edge sizes, runs, periods, small
// alphabets, records and its window's edge.
const char* const kParseShapes[] = {
    "empty", "1 byte", "2 bytes", "3 bytes", "4 bytes", "70000 q", "run to the end", "abc", "hello world 20000",
    "all bytes", "two values 40000", "four letters 200000", "random 60000", "records", "distance 65535",
    "distance 65536",
};

// ---- The default level ----

Bytes EncodeBlock(const Bytes& block, bool merge, const int* level)
{
    CapturedReport report;
    LzhEncoder encoder(report);
    BitWriter out;
    const int n = static_cast<int>(block.size());
    EXPECT_TRUE(level != nullptr ? encoder.Encode(out, block.data(), n, merge, *level)
                                 : encoder.Encode(out, block.data(), n, merge));
    return BytesOf(out);
}

TEST(LzhLevels, LevelThreeIsTheDefaultEncoder)
{
    const int three = 3;
    ASSERT_EQ(kDefaultLevel, three);
    std::vector<std::string> names = DataNames();
    for (const char* shape : {"empty", "1 byte", "70000 q", "four letters", "distance 65535"})
        names.push_back(shape);
    for (const std::string& name : names) {
        const Bytes input = Input(name);
        for (const bool merge : {false, true}) {
            EXPECT_EQ(EncodeBlock(input, merge, &three), EncodeBlock(input, merge, nullptr)) << name << merge;
        }
        sv_settings s = Settings(SV_LZH);
        const Bytes byDefault = Crunch(input, s);
        s.level = three;
        EXPECT_EQ(Crunch(input, s), byDefault) << name;
    }
    EXPECT_EQ(LzhFacts::CoderShare(1 << 21, true, three), LzhFacts::CoderShare(1 << 21, true));
    EXPECT_EQ(LzhFacts::CoderShare(1 << 21, true, three), 0u);
}

// The bytes of every level are the same whatever the number of threads.
TEST(LzhLevels, TheSameBytesAtEveryThreadCount)
{
    const Bytes input = Joined(Repeat("0123456789", kFullBlock), ReadDataFile("alice29.txt"));
    for (const int level : {1, 4, 5, 6}) {
        sv_settings s = Settings(SV_LZH);
        s.level = level;
        s.threads = 1;
        const Bytes alone = Crunch(input, s);
        s.threads = 3;
        EXPECT_EQ(Crunch(input, s), alone) << level;
    }
}

// ---- The parses ----

using Codes = std::vector<std::pair<int, int>>;  // (length, distance or byte)

// The parse of a level, as the encoder makes it.
Codes ParseAt(int level, const Bytes& block)
{
    CapturedReport report;
    MatchFinder finder(report);
    OptimalParser optimal(report);
    const int n = static_cast<int>(block.size());
    std::vector<uint16_t> lens(block.size() + 1);
    std::vector<uint16_t> dists(block.size() + 1);
    const LzhLevel& choice = LzhLevelOf(level);
    int codeNb = -1;
    switch (choice.Parse) {
    case LzhParseKind::kGreedy:
        codeNb =
            finder.CollectStrings(block.data(), n, lens.data(), dists.data(), choice.Candidates, choice.InsertLimit);
        break;
    case LzhParseKind::kLazy:
        codeNb = finder.CollectLazy(block.data(), n, lens.data(), dists.data(), choice.Lookahead, choice.Candidates);
        break;
    case LzhParseKind::kOptimal:
        codeNb = optimal.Collect(finder, block.data(), n, lens.data(), dists.data(), choice);
        break;
    }
    EXPECT_FALSE(report.Failed()) << report.FailureText();
    Codes codes;
    for (int i = 0; i < codeNb; i++)
        codes.emplace_back(lens[i], dists[i]);
    return codes;
}

// The codes cover the block in order; a literal holds its byte; a string
// is 3 to 259 bytes long, reaches 1 to 65535 bytes back but not before the
// block, and repeats what it reaches. The first code is a literal.
void ExpectSoundCodes(const Codes& codes, const Bytes& block, const std::string& what)
{
    size_t p = 0;
    for (size_t i = 0; i < codes.size(); i++) {
        const auto [len, value] = codes[i];
        ASSERT_LE(p + static_cast<size_t>(len), block.size()) << what << " code " << i;
        if (len == 1) {
            ASSERT_EQ(value, block[p]) << what << " code " << i;
        } else {
            ASSERT_GE(len, MinMatch) << what << " code " << i;
            ASSERT_LE(len, MaxMatch) << what << " code " << i;
            ASSERT_GE(value, 1) << what << " code " << i;
            ASSERT_LE(value, WinSize) << what << " code " << i;
            ASSERT_LE(static_cast<size_t>(value), p) << what << " code " << i;
            ASSERT_TRUE(std::equal(block.begin() + static_cast<std::ptrdiff_t>(p - static_cast<size_t>(value)),
                                   block.begin() + static_cast<std::ptrdiff_t>(p - static_cast<size_t>(value) + len),
                                   block.begin() + static_cast<std::ptrdiff_t>(p)))
                << what << " code " << i << " at " << p;
        }
        p += static_cast<size_t>(len);
    }
    EXPECT_EQ(p, block.size()) << what;
    if (!block.empty()) {
        EXPECT_EQ(codes.front().first, 1) << what;
    }
}

class LzhLevelParse : public testing::TestWithParam<int> { };

TEST_P(LzhLevelParse, KeepsTheRulesOfTheCodes)
{
    const int level = GetParam();
    std::vector<std::string> names = {"alice29.txt", "kennedy-head.xls", "ptt5-head", "sum"};
    names.insert(names.end(), std::begin(kParseShapes), std::end(kParseShapes));
    for (const std::string& name : names) {
        const Bytes block = Input(name);
        ExpectSoundCodes(ParseAt(level, block), block, name);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, LzhLevelParse, testing::Range(kMinLevel, kMaxLevel + 1));

TEST(LzhLevels, ParsesOfEachKindOnSmallExamples)
{
    // Too short for a string: literals at every level.
    for (int level = kMinLevel; level <= kMaxLevel; level++) {
        EXPECT_EQ(ParseAt(level, {}), Codes{}) << level;
        EXPECT_EQ(ParseAt(level, ToBytes("aaa")), (Codes{{1, 'a'}, {1, 'a'}, {1, 'a'}})) << level;
        // A run: one literal, then strings nearly as long as they come.
        const Codes run = ParseAt(level, Bytes(1000, 'r'));
        EXPECT_EQ(run.front(), (std::pair<int, int>{1, 'r'})) << level;
        EXPECT_LE(run.size(), 7u) << level;
    }
    // At "abcdefg" the greedy parse takes "abc" and then "defg"; the lazy
    // parse looks one byte on and takes a literal and the longer "bcdefg".
    const Bytes block = ToBytes("xabcyzbcdefgqabcdefg");
    const Codes greedy = ParseAt(3, block);
    EXPECT_EQ(Codes(greedy.end() - 2, greedy.end()), (Codes{{3, 12}, {4, 8}}));
    for (const int level : {4, 5}) {
        const Codes lazy = ParseAt(level, block);
        EXPECT_EQ(Codes(lazy.end() - 2, lazy.end()), (Codes{{1, 'a'}, {6, 8}})) << level;
    }
}

// ---- The strings of every length ----

// For each position, the nearest earlier position that shares at least L
// bytes with it, for every L from 3 up to the longest.
std::vector<int> NearestByLength(const Bytes& b, int p)
{
    const int n = static_cast<int>(b.size());
    const int limit = std::min(MaxMatch, n - p);
    std::vector<int> nearest(static_cast<size_t>(limit) + 1, 0);
    for (int c = p - 1; c >= 0 && p - c <= WinSize; c--) {
        int l = 0;
        while (l < limit && b[static_cast<size_t>(c + l)] == b[static_cast<size_t>(p + l)])
            l++;
        for (int k = MinMatch; k <= l; k++) {
            if (nearest[static_cast<size_t>(k)] == 0)
                nearest[static_cast<size_t>(k)] = p - c;
        }
    }
    return nearest;
}

TEST(LzhLevels, TheTreeGivesTheNearestStringOfEveryLength)
{
    const std::vector<Bytes> blocks = {Records(), RandomBytes(6000, 4, 3),
                                       Joined(ToBytes("abcabcabd"), Bytes(300, 'a')), ReadDataFile("grammar.lsp")};
    for (const Bytes& full : blocks) {
        const Bytes b(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(full.size(), 1500)));
        CapturedReport report;
        MatchFinder finder(report);
        ASSERT_TRUE(finder.StartMatches(b.data(), static_cast<int>(b.size()), 1 << 30));
        for (int p = 0; p + MinMatch <= static_cast<int>(b.size()); p++) {
            uint32_t pairs[MatchFinder::kMaxPairs];
            const int nb = finder.Matches(p, pairs);
            const std::vector<int> nearest = NearestByLength(b, p);
            int longest = 0;
            for (int k = MinMatch; k < static_cast<int>(nearest.size()); k++) {
                if (nearest[static_cast<size_t>(k)] != 0)
                    longest = k;
            }
            ASSERT_EQ(nb == 0 ? 0 : static_cast<int>(pairs[nb - 1] >> 16), longest) << p;
            // Each length by the first string at least as long: the nearest
            // one, or one of the same distance slot.
            for (int len = MinMatch, k = 0; len <= longest; len++) {
                while (static_cast<int>(pairs[k] >> 16) < len)
                    k++;
                ASSERT_EQ(GetSlot(static_cast<int>(pairs[k] & 0xFFFF)), GetSlot(nearest[static_cast<size_t>(len)]))
                    << p << " " << len;
            }
            for (int k = 1; k < nb; k++) {
                ASSERT_GT(pairs[k] >> 16, pairs[k - 1] >> 16) << p;
                ASSERT_GT(GetSlot(static_cast<int>(pairs[k] & 0xFFFF)),
                          GetSlot(static_cast<int>(pairs[k - 1] & 0xFFFF)))
                    << p;
            }
        }
    }
}

// ---- Huffman blocks by cost ----

// The symbols of a parse, with the repeat distance coded.
std::pair<std::vector<uint16_t>, std::vector<uint16_t>> CodedParse(const Codes& codes)
{
    std::vector<uint16_t> lens;
    std::vector<uint16_t> dists;
    int last = 1;
    for (const auto& [len, value] : codes) {
        lens.push_back(static_cast<uint16_t>(len));
        int coded = value;
        if (len > 1) {
            coded = value == last ? 0 : value;
            last = value;
        }
        dists.push_back(static_cast<uint16_t>(coded));
    }
    return {lens, dists};
}

int SymbolOf(int len, int coded)
{
    return len == 1 ? coded : kLiteralNb + kSlotNb * GetSlot(len - MinMatch) + GetSlot(coded);
}

TEST(LzhLevels, BlocksByCostCoverTheCodesWithinTheLimit)
{
    struct Case {
        std::string name;
        Codes codes;
    };
    // Literals only, from one distribution: they merge up to the limit.
    Codes literals;
    for (const uint8_t b : RandomBytes(200000, 3, 16))
        literals.emplace_back(1, b);
    const std::vector<Case> cases = {
        {"literals", literals},
        {"alice", ParseAt(5, ReadDataFile("alice29.txt"))},
        {"records", ParseAt(9, Records())},
        {"one code", {{1, 'a'}}},
    };
    for (const Case& c : cases) {
        for (const int level : {4, 5, 9}) {
            const auto [lens, dists] = CodedParse(c.codes);
            const int count = static_cast<int>(lens.size());
            CapturedReport report;
            HufContext huf(report);
            HufBlockList blocks(huf);
            HufTable table{};
            ASSERT_TRUE(AllocHufTable(report, &table, kLzhSymbolNb, kHufMaxLen, 2));
            blocks.Start(&table, false);
            LzhBlockChooser chooser(report);
            ASSERT_TRUE(chooser.Choose(lens.data(), dists.data(), count, LzhLevelOf(level), blocks)) << c.name;
            int at = 0;
            for (const HufBlockNode* node = blocks.First(); node != nullptr; node = node->Next) {
                ASSERT_EQ(node->Start, at) << c.name;
                ASSERT_GE(node->Size, 1) << c.name;
                ASSERT_LE(node->Size, kHufBlockMaxSize) << c.name;
                std::vector<int32_t> counts(kLzhSymbolNb, 0);
                for (int i = node->Start; i < node->End; i++)
                    counts[static_cast<size_t>(
                        SymbolOf(lens[static_cast<size_t>(i)], dists[static_cast<size_t>(i)]))]++;
                ASSERT_TRUE(std::equal(counts.begin(), counts.end(), node->Counts)) << c.name;
                at = node->End;
            }
            EXPECT_EQ(at, count) << c.name;
            if (c.name == "literals") {
                // From one distribution every merge within the limit pays.
                EXPECT_LE(blocks.BlockNb(), 2 * ((count + kHufBlockMaxSize - 1) / kHufBlockMaxSize)) << level;
            }
            FreeHufTable(&table);
        }
    }
}

// The blocks chosen never cost more, by the pricing, than the pieces of the
// first cut: merges save bits and boundaries move only to cheaper places.
TEST(LzhLevels, BlocksByCostNeverCostMoreThanTheFirstCut)
{
    for (const std::string& name : {std::string("alice29.txt"), std::string("kennedy-head.xls")}) {
        const std::pair<std::vector<uint16_t>, std::vector<uint16_t>> coded =
            CodedParse(ParseAt(4, ReadDataFile(name)));
        const int count = static_cast<int>(coded.first.size());
        CapturedReport report;
        LzhBlockChooser chooser(report);
        uint16_t* const symbols = chooser.Symbols(count);
        ASSERT_NE(symbols, nullptr);
        for (int i = 0; i < count; i++)
            symbols[i] = static_cast<uint16_t>(
                SymbolOf(coded.first[static_cast<size_t>(i)], coded.second[static_cast<size_t>(i)]));
        for (const auto& [piece, step] : {std::pair<int, int>{1024, 0}, {512, 64}, {128, 16}}) {
            int64_t first = 0;
            for (int start = 0; start < count; start += piece) {
                std::vector<int32_t> counts(kLzhSymbolNb, 0);
                for (int i = start; i < std::min(count, start + piece); i++)
                    counts[symbols[i]]++;
                first += chooser.Pricer().Price(counts.data()) + kHufBlockHeaderBits;
            }
            ASSERT_TRUE(chooser.ChooseStarts(count, piece, step));
            int64_t chosen = 0;
            for (int k = 0; k < chooser.BlockNb(); k++) {
                std::vector<int32_t> counts(kLzhSymbolNb);
                chooser.BlockCounts(k, count, counts.data());
                chosen += chooser.Pricer().Price(counts.data()) + kHufBlockHeaderBits;
            }
            EXPECT_LE(chosen, first) << name << " " << piece;
        }
    }
}

// ---- The pricing ----

// What the coder's own construction and table pricing say.
int64_t CoderPrice(const std::vector<int>& counts)
{
    CapturedReport report;
    HufContext huf(report);
    HufTable table{};
    EXPECT_TRUE(AllocHufTable(report, &table, kLzhSymbolNb, kHufMaxLen, 2));
    huf.CompLens(&table, counts.data());
    const int64_t bits = huf.TableCost(&table);
    FreeHufTable(&table);
    return bits;
}

int64_t PricerPrice(const std::vector<int>& counts)
{
    LzhBlockPricer pricer;
    const std::vector<int32_t> wide(counts.begin(), counts.end());
    return pricer.Price(wide.data());
}

TEST(LzhLevels, ThePriceOfABlockIsTheFormatsOwn)
{
    // Counts 1, 2, 4, ... make one Huffman code only; the gaps between the
    // symbols give zero runs of every kind (1, 2, 3, 10, 11, 138, 139, 141),
    // equal neighbours runs of copies.
    std::vector<int> counts(kLzhSymbolNb, 0);
    int s = 0;
    int weight = 1;
    for (const int gap : {0, 1, 2, 3, 10, 11, 138, 139, 141, 0, 0, 5}) {
        s += gap;
        counts[static_cast<size_t>(s++)] = weight;
        weight *= 2;
    }
    EXPECT_EQ(PricerPrice(counts), CoderPrice(counts));
    // Eight alike symbols side by side: one run of equal lengths.
    std::vector<int> alike(kLzhSymbolNb, 0);
    for (int k = 300; k < 308; k++)
        alike[static_cast<size_t>(k)] = 5;
    EXPECT_EQ(PricerPrice(alike), CoderPrice(alike));
    // One symbol, with the second code the construction adds beside it.
    for (const int only : {0, 1, 97, 799}) {
        std::vector<int> one(kLzhSymbolNb, 0);
        one[static_cast<size_t>(only)] = 1000;
        EXPECT_EQ(PricerPrice(one), CoderPrice(one)) << only;
    }
}

// ---- Memory and messages ----

TEST(LzhLevels, MemoryStaysWithinTheShare)
{
    const Bytes block = RepeatedData(300000);
    const int n = static_cast<int>(block.size());
    for (int level = kMinLevel; level <= kMaxLevel; level++) {
        MemoryBudget budget;
        {
            CapturedReport report;
            report.SetBudget(&budget);
            LzhEncoder encoder(report);
            BitWriter out;
            ASSERT_TRUE(encoder.Encode(out, block.data(), n, false, level)) << level;
            // The working arrays stay charged for the next block.
            EXPECT_LE(budget.InUse(), LzhFacts::CoderShare(n, true, level)) << level;
            if (level <= kDefaultLevel) {
                EXPECT_EQ(budget.InUse(), 0u) << level;
            } else {
                EXPECT_GT(budget.InUse(), 0u) << level;
            }
        }
        EXPECT_EQ(budget.InUse(), 0u) << level;
    }
    // A limit below the share: the highest level fails as the limit says,
    // the default takes nothing.
    MemoryBudget tight(1 << 20);
    CapturedReport report;
    report.SetBudget(&tight);
    LzhEncoder encoder(report);
    BitWriter out;
    EXPECT_FALSE(encoder.Encode(out, block.data(), n, false, kMaxLevel));
    EXPECT_EQ(report.GetStatus(), Status::kMemoryLimit);
    CapturedReport fresh;
    fresh.SetBudget(&tight);
    LzhEncoder byDefault(fresh);
    BitWriter out2;
    EXPECT_TRUE(byDefault.Encode(out2, block.data(), n, false, kDefaultLevel));
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

TEST(LzhLevels, VerboseLinesAboveTheDefault)
{
    const Bytes block = ReadDataFile("cp.html");
    for (const int level : {4, 5, 6, 9}) {
        for (const int verbose : {2, 3}) {
            CapturedReport report(verbose);
            LzhEncoder encoder(report);
            BitWriter out;
            ASSERT_TRUE(encoder.Encode(out, block.data(), static_cast<int>(block.size()), false, level));
            const std::vector<std::string> lines = Lines(report.Text());
            ASSERT_GE(lines.size(), 4u) << report.Text();
            EXPECT_EQ(lines[0].rfind("Collecting strings ...  0%", 0), 0u) << lines[0];
            EXPECT_NE(lines[0].find("\b\b\bDone."), std::string::npos) << lines[0];
            EXPECT_NE(lines[1].find(" codes, "), std::string::npos) << lines[1];
            // The first cut, one line per merge at -v 3, the blocks chosen.
            const int piece = LzhLevelOf(level).Piece;
            int blockNb = 0;
            ASSERT_EQ(sscanf(lines[2].c_str(), "BlockNb = %d,", &blockNb), 1) << lines[2];
            const int codes = std::stoi(lines[1]);
            EXPECT_EQ(blockNb, (codes + piece - 1) / piece);
            size_t k = 3;
            for (; verbose >= 3 && lines[k].find(", Gain = ") != std::string::npos; k++) {
                int next = 0;
                ASSERT_EQ(sscanf(lines[k].c_str(), "BlockNb = %d,", &next), 1);
                EXPECT_EQ(next, blockNb - 1);
                blockNb = next;
            }
            ASSERT_EQ(k + 1, lines.size()) << report.Text();
            EXPECT_EQ(lines[k].rfind("BlockNb = ", 0), 0u) << lines[k];
            EXPECT_EQ(lines[k].find(", Gain = "), std::string::npos) << lines[k];
            EXPECT_EQ(report.Text().find("WARNING"), std::string::npos) << report.Text();
        }
    }
}

}  // namespace
