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

// Peak resident memory in KiB of `cruncher -d input output`, which must
// succeed.
long DecrunchPeak(const std::string& input, const std::string& output)
{
    const std::string cruncher = Cruncher();
    const pid_t child = fork();
    if (child == 0) {
        execl(cruncher.c_str(), cruncher.c_str(), "-d", input.c_str(), output.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

TEST(BwtMemory, DecrunchPeakDoesNotGrowWithTheNumberOfBlocks)
{
    if (kSanitized)
        GTEST_SKIP() << "the sanitizer's allocator keeps freed memory on purpose";
    TempDir dir;
    const Bytes many = RepeatedData(size_t{8} << 21);  // eight full blocks of real data
    const Bytes one(many.begin(), many.begin() + (1 << 21));
    WriteFile(dir.File("one"), one);
    WriteFile(dir.File("many"), many);
    for (const char* name : {"one", "many"}) {
        const RunResult crunch = RunCommand(dir, "'" + Cruncher() + "' -a bwt " + name + " " + name + ".scr");
        ASSERT_EQ(crunch.status, 0) << crunch.err;
    }

    const long onePeak = DecrunchPeak(dir.File("one.scr"), dir.File("one.out"));
    const long manyPeak = DecrunchPeak(dir.File("many.scr"), dir.File("many.out"));
    ASSERT_GT(onePeak, 0);
    ASSERT_GT(manyPeak, 0);
    EXPECT_EQ(ReadFile(dir.File("many.out")), many);
    // Each block's arrays take some 14 MB; keeping one more set would show.
    EXPECT_LT(manyPeak, onePeak + onePeak / 2) << "peak KiB: one block " << onePeak << ", eight blocks " << manyPeak;
}

}  // namespace
