// SPDX-License-Identifier: MIT
// The BWT method's levels (every level's round trip is in the table of
// tests/method_round_trips.cpp): the levels up to the default write the
// default's bytes; the higher ones write the selector layout where it is
// cheaper, and a reader of several blocks at once finds such blocks by
// their first bits; damaged data in that layout ends in a clean error.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_util.h"
#include "bwt/bwt.h"
#include "bwt/symbol_plan.h"
#include "framing/stream_block.h"
#include "shaped_inputs.h"
#include "test_util.h"

namespace {

int CountLines(const std::string& log, const std::string& line)
{
    int count = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        count++;
    return count;
}

sv_settings LevelSettings(int level, const std::string* messages = nullptr, int verbose = 0)
{
    sv_settings s = Settings(SV_BWT, messages, verbose);
    s.level = level;
    s.threads = 1;
    return s;
}

// The default level and those below it write the bytes the format has
// always been written with, merged or not, on any number of threads.
TEST(BwtLevels, UpToTheDefaultTheBytesAreTheDefaults)
{
    for (const char* name : {"alice29.txt", "kennedy-head.xls", "letter runs", "1 byte"}) {
        const Bytes input = Input(name);
        for (const int merge : {0, 1}) {
            for (const int threads : {1, 2}) {
                sv_settings s = LevelSettings(SV_LEVEL_DEFAULT);
                s.merge_blocks = merge;
                s.threads = threads;
                const Bytes expected = Crunch(input, s);
                for (int level = SV_LEVEL_MIN; level < SV_LEVEL_DEFAULT; level++) {
                    s.level = level;
                    EXPECT_TRUE(Crunch(input, s) == expected) << name << " level " << level << " merge " << merge;
                }
            }
        }
    }
}

// The top level saves bits on the test data against the default's best
// (merged blocks), and each level above the default against the one below
// it, over the files together.
TEST(BwtLevels, HigherLevelsAreSmaller)
{
    size_t sizes[SV_LEVEL_MAX + 1] = {};
    for (const std::string& name : DataNames()) {
        const Bytes input = ReadDataFile(name);
        for (int level = SV_LEVEL_DEFAULT; level <= SV_LEVEL_MAX; level++) {
            sv_settings s = LevelSettings(level);
            s.merge_blocks = 1;
            sizes[level] += Crunch(input, s).size();
        }
    }
    for (int level = SV_LEVEL_DEFAULT + 1; level <= SV_LEVEL_MAX; level++)
        EXPECT_LE(sizes[level], sizes[level - 1]) << "level " << level;
    EXPECT_LT(static_cast<double>(sizes[SV_LEVEL_MAX]), 0.995 * static_cast<double>(sizes[SV_LEVEL_DEFAULT]));
}

// The first 64 bits of a full block's data that the encoder writes, and
// what the reader of several blocks makes of them.
uint64_t FirstBits(uint32_t index, uint32_t countLess1, uint32_t groupSizeLess1)
{
    return uint64_t{index} << 39 | uint64_t{countLess1} << 14 | groupSizeLess1 >> 2;
}

TEST(BwtLevels, FirstBitsOfBothLayouts)
{
    // The block list: its fields are all zero.
    EXPECT_TRUE(BwtFacts::MayStart(FirstBits(12345, 0, 0)));
    EXPECT_TRUE(BwtFacts::MayStart(FirstBits((1 << 21) - 1, 0, 0)));
    // The selector layout, cut into each of the group counts the encoder
    // uses, whatever the last two bits of the group size.
    for (const uint32_t count : {21u, 1000u, 654'321u, 1u << 21}) {
        for (const int groups : kSelectorGroupCounts) {
            const auto size = static_cast<uint32_t>(SelectorGroupSize(static_cast<int>(count), groups));
            EXPECT_TRUE(BwtFacts::MayStart(FirstBits(7, count - 1, size - 1))) << count << " " << groups;
        }
    }
    // Group sizes the encoder never writes; more symbols than bytes; an
    // index past the block.
    EXPECT_FALSE(BwtFacts::MayStart(FirstBits(7, 654'320, 654'321 / 256 + 8)));
    EXPECT_FALSE(BwtFacts::MayStart(FirstBits(7, 654'320, 654'321 / 16)));
    EXPECT_FALSE(BwtFacts::MayStart(FirstBits(7, 1u << 21, (1u << 21) / 256)));
    EXPECT_FALSE(BwtFacts::MayStart(FirstBits(1u << 21, 0, 0)));
}

// The bit where block k (from 0) of `stream` starts: the blocks before it
// are coded the same alone, and end there with the end bit.
size_t BlockStart(const Bytes& input, const Bytes& stream, size_t k, const sv_settings& s)
{
    const Bytes before = Crunch(Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(k * kFullBlock)), s);
    size_t bit = 0;
    while (((before[bit / 8] ^ stream[bit / 8]) >> (7 - bit % 8) & 1) == 0)
        bit++;
    return bit;
}

uint64_t BitsAt(const Bytes& stream, size_t bit, int n)
{
    uint64_t value = 0;
    for (int i = 0; i < n; i++, bit++)
        value = value << 1 | ((stream[bit / 8] >> (7 - bit % 8)) & 1);
    return value;
}

// At the top level the fax blocks go out in the selector layout (the
// encoder says so with the reader's own lines); each full block is found
// where it starts, and two threads decode every block once.
TEST(BwtLevels, SelectorLayoutBlocksAreFoundByTheirFirstBits)
{
    const Bytes input = Input("fax blocks");
    std::string messages;
    const sv_settings s = LevelSettings(SV_LEVEL_MAX, &messages, 2);
    const Bytes stream = Crunch(input, s);
    EXPECT_EQ(CountLines(messages, "TableNb = "), 2) << messages;
    for (size_t k = 0; k < 2; k++) {
        const size_t start = BlockStart(input, stream, k, LevelSettings(SV_LEVEL_MAX));
        // The flag and the length, the index, then a symbol count: the
        // selector layout.
        EXPECT_EQ(BitsAt(stream, start, 26), (uint64_t{1} << 25) | kFullBlock);
        EXPECT_NE(BitsAt(stream, start + 26 + 25, 25), 0u);
        EXPECT_TRUE(MayStartFullBlockAt(stream.data() + start / 8, start, SV_BWT, 3)) << "block " << k;
    }
    const Decoded d = Pull(stream, 1 << 20, 2, 2);
    ASSERT_EQ(d.status, SV_OK) << d.error;
    EXPECT_TRUE(d.out == input);
    EXPECT_NE(d.messages.find("FullBlockSize = "), std::string::npos);
    EXPECT_NE(d.messages.find("Threads = 2, BlocksDecoded = 3, Dropped = 0, FalseFinds = 0, Superseded = 0\n"),
              std::string::npos)
        << d.messages.substr(d.messages.rfind("CRC"));
}

// A selector-layout stream cut short or with bits turned anywhere decodes
// to an error or a damaged block, never past its buffers (the sanitizer
// builds check that), on one thread and on two.
TEST(BwtLevels, DamagedSelectorLayoutEndsCleanly)
{
    const Bytes input = ReadDataFile("ptt5-head");
    std::string messages;
    const Bytes stream = Crunch(input, LevelSettings(SV_LEVEL_MAX, &messages, 2));
    ASSERT_NE(messages.find("TableNb = "), std::string::npos) << "the layout is no longer chosen here";
    for (size_t cut = 5; cut < stream.size(); cut += stream.size() / 23) {
        const Decoded d = Pull(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)), 1 << 20, 0, 1);
        EXPECT_NE(d.status, SV_OK) << "cut at " << cut;
    }
    for (size_t bit = 4 * 8 + 26; bit < 8 * stream.size(); bit += 8 * stream.size() / 41 + 1) {
        Bytes damaged = stream;
        damaged[bit / 8] ^= static_cast<uint8_t>(0x80 >> bit % 8);
        for (const int threads : {1, 2}) {
            const Decoded d = Pull(damaged, 1 << 20, 0, threads);
            EXPECT_TRUE(d.status != SV_OK || d.damaged > 0 || d.out == input) << "bit " << bit;
        }
    }
}

}  // namespace
