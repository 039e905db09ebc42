// The crunched stream as the cruncher writes and reads it, run as a process.

#include <gtest/gtest.h>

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

}  // namespace
