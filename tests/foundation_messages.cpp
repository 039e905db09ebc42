// The three printers and the allocator.

#include <gtest/gtest.h>

#include <string>

#include "foundation/messages.h"

namespace {

TEST(Messages, FramesAndReturn)
{
    testing::internal::CaptureStderr();
    Warning("low %d", 1);
    Error("bad %s", "thing");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING : low 1...\nERROR : bad thing !\n");
}

TEST(Messages, LongTextIsCutAt255Characters)
{
    const std::string text(1000, 'x');
    testing::internal::CaptureStderr();
    Error("%s", text.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR : " + std::string(255, 'x') + " !\n");
}

TEST(MessagesDeathTest, FatalErrorEndsWithStatusOne)
{
    EXPECT_EXIT(FatalError("Unknown algorithm %d", 4), testing::ExitedWithCode(1),
                "^FATAL ERROR : Unknown algorithm 4 !!!\n$");
}

TEST(Messages, MallocOfZeroWarnsAndGivesADistinctBlock)
{
    testing::internal::CaptureStderr();
    void* const a = Malloc(0, "File");
    void* const b = Malloc(0, "File");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING : Malloc(0)...\nWARNING : Malloc(0)...\n");
    EXPECT_NE(a, nullptr);
    EXPECT_NE(a, b);
    Free(a);
    Free(b);
}

TEST(MessagesDeathTest, RefusedAllocationIsFatal)
{
    EXPECT_EXIT(Malloc(-5, "Header"), testing::ExitedWithCode(1), "^FATAL ERROR : Malloc\\(-5\\): malloc\\(\\) = NULL !!!\n$");
}

}  // namespace
