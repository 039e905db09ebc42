// SPDX-License-Identifier: MIT
// The progress line: drawn on a terminal's standard error (here a
// pseudo-terminal made by script(1)), never on a pipe, never with
// --no-progress or -v 2, and cleared at the end.

#include <gtest/gtest.h>

#include <string>

#include "archiver_util.h"
#include "test_util.h"

namespace {

bool HaveScript()
{
    return std::system("command -v script >/dev/null 2>&1") == 0;
}

// Runs `command` with its standard streams on a pseudo-terminal; the line
// shows at once. Returns what the terminal got.
std::string OnTerminal(const TempDir& dir, const std::string& command)
{
    const RunResult r = RunCommand(dir, "SORVANNE_PROGRESS_AFTER=0 script -qec \"" + command + "\" /dev/null");
    EXPECT_EQ(r.status, 0) << r.err;
    return std::string(r.out.begin(), r.out.end());
}

bool HasLine(const std::string& terminal)
{
    return terminal.find("%") != std::string::npos && terminal.find("MiB/s") != std::string::npos;
}

TEST(ProgramProgress, TheCruncherDrawsItOnATerminalOnly)
{
    if (!HaveScript())
        GTEST_SKIP() << "no script(1) to make a terminal";
    TempDir dir;
    WriteFile(dir.File("in"), RepeatedData(3'000'000));
    const std::string cruncher = "'" + Cruncher() + "'";
    const std::string shown = OnTerminal(dir, cruncher + " -a lzh in out.scr");
    EXPECT_TRUE(HasLine(shown)) << shown;
    EXPECT_NE(shown.find("in: "), std::string::npos) << "the file's name";
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << "cleared at the end";

    for (const std::string& quiet :
         {cruncher + " -f --no-progress -d out.scr back", cruncher + " -f -v 2 -d out.scr back"})
        EXPECT_FALSE(HasLine(OnTerminal(dir, quiet))) << quiet;
    const RunResult piped = RunCommand(dir, "SORVANNE_PROGRESS_AFTER=0 " + cruncher + " -f -d out.scr back");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "") << "nothing on a pipe";
    EXPECT_EQ(ReadFile(dir.File("back")), ReadFile(dir.File("in")));
}

TEST(ProgramProgress, TheArchiverShowsTheMemberAndItsPlace)
{
    if (!HaveScript())
        GTEST_SKIP() << "no script(1) to make a terminal";
    TempDir dir;
    WriteFile(dir.File("a"), RepeatedData(1'500'000));
    WriteFile(dir.File("b"), RepeatedData(700'000));
    const std::string archiver = "'" + Archiver() + "'";
    OnTerminal(dir, archiver + " c x.arc a b");
    const std::string tested = OnTerminal(dir, archiver + " t x.arc");
    EXPECT_NE(tested.find("a (1/2)"), std::string::npos) << tested;
    EXPECT_NE(tested.find("b (2/2)"), std::string::npos) << tested;
    const RunResult piped = RunCommand(dir, "SORVANNE_PROGRESS_AFTER=0 " + archiver + " t x.arc");
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(std::string(piped.out.begin(), piped.out.end()), "a\nb\n");
}

}  // namespace
