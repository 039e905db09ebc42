// SPDX-License-Identifier: MIT
// The report that carries messages and failures, the memory budget, and the
// programs' printers of messages.

#include <gtest/gtest.h>

#include <string>

#include "cli/messages.h"
#include "codec_util.h"
#include "foundation/memory.h"
#include "foundation/report.h"

namespace {

TEST(Messages, FramesAndReturn)
{
    // Both calls go into one capture, so the expected text also fixes their order and shows that
    // each returns to its caller.
    testing::internal::CaptureStderr();
    Warning("low %d", 1);
    Error("bad %s", "thing");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING : low 1...\nERROR : bad thing !\n");
}

TEST(Messages, LongTextIsCutAt255Characters)
{
    const std::string text(1000, 'x');
    // The limit counts the formatted text alone: the frame's " !" and newline still follow the 255
    // characters.
    testing::internal::CaptureStderr();
    Error("%s", text.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR : " + std::string(255, 'x') + " !\n");
    CapturedReport report;
    report.Fail(Status::kDamaged, "%s", text.c_str());
    EXPECT_EQ(std::string(report.FailureText()), std::string(255, 'x'));
}

TEST(MessagesDeathTest, FatalErrorEndsWithStatusOne)
{
    // The call ends the process, so it runs in a child; the anchors in the pattern allow nothing
    // else on stderr.
    EXPECT_EXIT(FatalError("Unknown algorithm %d", 4), testing::ExitedWithCode(1),
                "^FATAL ERROR : Unknown algorithm 4 !!!\n$");
}

TEST(Report, TheFirstFailureStays)
{
    CapturedReport report;
    EXPECT_FALSE(report.Fail(Status::kDamaged, "first %d", 1));
    report.Fail(Status::kNoMemory, "second");
    EXPECT_EQ(report.GetStatus(), Status::kDamaged);
    EXPECT_STREQ(report.FailureText(), "first 1");
    EXPECT_EQ(report.Text(), "") << "a failure is not printed by the library";
    report.ClearFailure();
    EXPECT_FALSE(report.Failed());
}

// An empty area is noted as it always was, from verbose level 2 only: it
// reports no fault.
TEST(Report, AllocationNotesZeroAndKeepsToTheBudget)
{
    MemoryBudget budget(1 << 20);
    CapturedReport quiet;
    Release(quiet, Allocate(quiet, 0, "File"), 0);
    EXPECT_EQ(quiet.Take(), "");
    CapturedReport report(2);
    report.SetBudget(&budget);
    // A request for zero bytes still gives a non-null pointer, so it can't be mistaken for a
    // refusal.
    void* const empty = Allocate(report, 0, "File");
    EXPECT_NE(empty, nullptr);
    EXPECT_EQ(report.Take(), "WARNING : Malloc(0)...\n");
    void* const most = Allocate(report, 900 << 10, "File");
    EXPECT_NE(most, nullptr);
    // 900 KiB held and 200 KiB more make 1100 KiB, over the budget's 1024; the message rounds that
    // up to 2 MiB.
    EXPECT_EQ(Allocate(report, 200 << 10, "File"), nullptr);
    EXPECT_EQ(report.GetStatus(), Status::kMemoryLimit);
    EXPECT_STREQ(report.FailureText(), "Memory limit exceeded: 2 MiB needed, the limit is 1 MiB");
    // Release takes the size that was allocated; the count returning to zero shows that the
    // refused request was never charged.
    Release(report, most, 900 << 10);
    Release(report, empty, 0);
    EXPECT_EQ(budget.InUse(), 0u);
}

}  // namespace
