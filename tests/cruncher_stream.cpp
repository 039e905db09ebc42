// SPDX-License-Identifier: MIT
// The crunched stream as the cruncher writes and reads it, run as a process.

#include <gtest/gtest.h>

#include <regex>

#include "api_util.h"
#include "test_util.h"

namespace {

TEST(CruncherStream, StoreOfAbcIsSixteenBytes)
{
    TempDir dir;
    WriteFile(dir.File("abc"), ToBytes("abc"));
    const RunResult r = RunCommand(dir, Cruncher() + " -a store abc abc.scr");
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes expected = {0x53, 0x43, 0x72, 0x30, 0x80, 0x00, 0x00, 0xC0, 0x61, 0x62,
                            0x63, 0x02, 0x4D, 0x01, 0x27, 0x00};
    EXPECT_EQ(ReadFile(dir.File("abc.scr")), expected);
    EXPECT_EQ(r.err, "");
}

TEST(CruncherStream, EmptyInputIsFiveBytesForEveryMethod)
{
    TempDir dir;
    for (const char* method : {"store", "lzh", "bwt", "ppm"}) {
        const RunResult r = RunCommand(dir, Cruncher() + " -a " + method);
        ASSERT_EQ(r.status, 0) << method;
        const Bytes expected = {0x53, 0x43, 0x72, static_cast<uint8_t>(r.out.at(3)), 0x00};
        EXPECT_EQ(r.out, expected) << method;
    }
}

// A block whose damage hides where the next one starts costs that block
// only: the run goes on at the next intact block, says so, writes every
// intact block, and ends with status 1; the same on one thread and two.
TEST(CruncherStream, DamageCostsOnlyTheDamagedBlock)
{
    constexpr size_t kBlock = size_t{1} << 21;
    const Bytes input = RepeatedData(3 * kBlock);
    Bytes stream = Crunch(input, Settings(SV_LZH));
    // The second block starts where a stream of the first alone ends it.
    const Bytes first = Crunch(Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(kBlock)), Settings(SV_LZH));
    size_t second = 0;
    while (first[second] == stream[second])
        second++;
    for (size_t i = 0; i < 32; i++)  // its code tables
        stream[second + 8 + i] = static_cast<uint8_t>(0x5A + 37 * i);
    TempDir dir;
    WriteFile(dir.File("damaged"), stream);
    std::string err;
    for (const char* threads : {"1", "2"}) {
        const RunResult r = RunCommand(dir, Cruncher() + " -f -d -T " + threads + " damaged out");
        EXPECT_EQ(r.status, 1) << threads;
        static const std::regex kLost(R"((.*\n)*ERROR : Block 2 damaged: 2,097,152 bytes lost; going on at bit [0-9,]+ !\n)");
        EXPECT_TRUE(std::regex_match(r.err, kLost)) << r.err;
        if (err.empty())
            err = r.err;
        EXPECT_EQ(r.err, err) << threads;
        Bytes expected(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(kBlock));
        expected.insert(expected.end(), input.end() - static_cast<std::ptrdiff_t>(kBlock), input.end());
        EXPECT_EQ(ReadFile(dir.File("out")), expected) << threads;
    }
}

}  // namespace
