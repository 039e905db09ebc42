// SPDX-License-Identifier: MIT
// The BWT decoder's memory over a long stream: its working arrays are one
// set, reused block after block, so the peak does not grow with the number
// of blocks.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Peak resident memory in KiB of `cruncher -f -d input output`, which must
// succeed.
long DecrunchPeak(const std::string& input, const std::string& output, const char* threads)
{
    const std::string cruncher = Cruncher();
    const pid_t child = fork();
    if (child == 0) {
        execl(cruncher.c_str(), cruncher.c_str(), "-f", "-T", threads, "-d", input.c_str(), output.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

// The decoder's memory depends on the number of threads, never on the
// length of the stream: one thread keeps one set of arrays; two keep theirs
// and the blocks in flight, as many for four blocks as for eight.
TEST(BwtMemory, DecrunchPeakDoesNotGrowWithTheNumberOfBlocks)
{
    if (kSanitized)
        GTEST_SKIP() << "the sanitizer's allocator keeps freed memory on purpose";
    TempDir dir;
    {
        // Out of the way before the runs: a child's peak counts the pages
        // it shares with this process.
        const Bytes many = RepeatedData(size_t{8} << 21);  // eight full blocks of real data
        WriteFile(dir.File("one"), Bytes(many.begin(), many.begin() + (1 << 21)));
        WriteFile(dir.File("four"), Bytes(many.begin(), many.begin() + (4 << 21)));
        WriteFile(dir.File("many"), many);
    }
    for (const char* name : {"one", "four", "many"}) {
        const RunResult crunch = RunCommand(dir, "'" + Cruncher() + "' -f -a bwt " + name + " " + name + ".scr");
        ASSERT_EQ(crunch.status, 0) << crunch.err;
    }
    const auto peak = [&](const char* name, const char* threads) {
        const std::string file = dir.File(name);
        const long kib = DecrunchPeak(file + ".scr", file + ".out", threads);
        EXPECT_GT(kib, 0) << name;
        EXPECT_EQ(RunCommand(dir, "cmp " + file + " " + file + ".out").status, 0) << name;
        return kib;
    };
    // Each block's arrays take some 14 MB; keeping one more set would show.
    const long onePeak = peak("one", "1");
    const long manyPeak = peak("many", "1");
    EXPECT_LT(manyPeak, onePeak + onePeak / 2) << "peak KiB: one block " << onePeak << ", eight blocks " << manyPeak;
    const long fourPeak2 = peak("four", "2");
    const long manyPeak2 = peak("many", "2");
    EXPECT_LT(manyPeak2, fourPeak2 + fourPeak2 / 4)
        << "peak KiB on two threads: four blocks " << fourPeak2 << ", eight blocks " << manyPeak2;
}

}  // namespace
