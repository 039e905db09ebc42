// SPDX-License-Identifier: MIT
// Two runs on one archive take turns: a, c and d hold the archive alone,
// l, t and x together; a run that waits says so once, and a run that waited
// for an archive that was replaced meanwhile works on the new one.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "archiver_util.h"
#include "block/checksum.h"

namespace {

Bytes StoreOf(const std::string& name, const std::string& text)
{
    const Bytes data = ToBytes(text);
    return StoreMember(name, data, ComputeCRC(data.data(), static_cast<int>(data.size())));
}

const std::string kWaiting = "WARNING : Waiting for another run to finish with \"x.sar\"...\n";

// The archiver started in the background, its standard error in a file.
class Background {
public:
    Background(const TempDir& dir, const std::string& args) : errPath_(dir.File(".bg.err"))
    {
        const std::string line = "cd '" + dir.Path() + "' && exec " + Archiver() + " " + args +
                                 " </dev/null >/dev/null 2>'" + errPath_ + "'";
        pid_ = fork();
        if (pid_ == 0) {
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // Polls until the run has said that it waits; false if it ended first.
    bool AwaitWaiting() const
    {
        while (ReadFile(errPath_).empty()) {
            if (waitpid(pid_, nullptr, WNOHANG) != 0)
                return false;
            usleep(2000);
        }
        return true;
    }
    RunResult Finish() const
    {
        int raw = 0;
        waitpid(pid_, &raw, 0);
        return CollectResult(raw, "/dev/null", errPath_);
    }

private:
    std::string errPath_;
    pid_t pid_ = -1;
};

// The test holds a lock of its own on the archive; every command either
// runs at once beside it or waits for it, then runs.
TEST(ArchiverLocks, WritersAloneReadersTogether)
{
    struct Row {
        int held;             // LOCK_SH or LOCK_EX
        std::string command;  // with its arguments
        bool waits;
    };
    const std::vector<Row> rows = {
        {LOCK_SH, "l x.sar", false},  {LOCK_SH, "t x.sar", false},  {LOCK_SH, "x x.sar", false},
        {LOCK_SH, "a x.sar f", true}, {LOCK_SH, "d x.sar f", true}, {LOCK_SH, "c x.sar f", true},
        {LOCK_EX, "l x.sar", true},   {LOCK_EX, "t x.sar", true},   {LOCK_EX, "x x.sar", true},
        {LOCK_EX, "a x.sar f", true}, {LOCK_EX, "d x.sar f", true}, {LOCK_EX, "c x.sar f", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE((row.held == LOCK_SH ? "shared lock held, " : "exclusive lock held, ") + row.command);
        TempDir dir;
        WriteFile(dir.File("f"), ToBytes("f"));
        WriteFile(dir.File("x.sar"), Concat({Magic(), StoreOf("f", "f")}));
        const int holder = open(dir.File("x.sar").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(holder, row.held), 0);
        if (!row.waits) {
            const RunResult r = RunArchiver(dir, "-a store " + row.command);
            close(holder);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            continue;
        }
        const Background run(dir, "-a store " + row.command);
        const bool waited = run.AwaitWaiting();
        close(holder);
        const RunResult r = run.Finish();
        EXPECT_TRUE(waited);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, kWaiting);
    }
}

// A run that waited while the archive was replaced (as d replaces it)
// works on the new file, not on the one it waited for.
TEST(ArchiverLocks, AfterTheWaitTheReplacedArchiveIsUsed)
{
    TempDir dir;
    WriteFile(dir.File("f"), ToBytes("f"));
    const Bytes old = Concat({Magic(), StoreOf("old", "old")});
    const Bytes replacement = Concat({Magic(), StoreOf("new", "new")});
    WriteFile(dir.File("x.sar"), old);
    const int holder = open(dir.File("x.sar").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    const Background add(dir, "-a store a x.sar f");
    ASSERT_TRUE(add.AwaitWaiting());
    WriteFile(dir.File("x.sar.new"), replacement);
    ASSERT_EQ(rename(dir.File("x.sar.new").c_str(), dir.File("x.sar").c_str()), 0);
    close(holder);
    const RunResult r = add.Finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.File("x.sar")), Concat({replacement, StoreOf("f", "f")}));
}

// Two real runs started together: whichever goes first, no member is lost
// and every member passes its test.
TEST(ArchiverLocks, TwoRunsOnOneArchiveLoseNothing)
{
    struct Row {
        std::string first;   // the slow run, started first
        std::string second;  // started right after it
        std::string members; // t's output afterwards, in a fixed order
    };
    const std::vector<Row> rows = {
        {"-a ppm -o 8 a x.sar big", "-a store a x.sar small", "big\nold\nsmall\n"},
        {"-a ppm -o 8 a x.sar big", "d x.sar old", "big\n"},
        {"d x.sar old", "-a store a x.sar small", "small\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.first + " during " + row.second);
        TempDir dir;
        WriteFile(dir.File("big"), RepeatedData(3 << 20));
        WriteFile(dir.File("small"), ToBytes("small"));
        WriteFile(dir.File("x.sar"), Concat({Magic(), StoreOf("old", "old")}));
        const RunResult both = RunCommand(dir, Archiver() + " " + row.first + " >/dev/null & " + Archiver() + " " +
                                                   row.second + " >/dev/null; second=$?; wait $!; echo $? $second");
        EXPECT_EQ(Text(both.out), "0 0\n") << both.err;
        const RunResult t = RunArchiver(dir, "t x.sar");
        EXPECT_EQ(t.status, 0) << t.err;
        std::string names = Text(t.out);
        // Members in sorted order, since the turns may come either way.
        std::vector<std::string> lines;
        for (size_t start = 0, end; (end = names.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(names.substr(start, end - start + 1));
        std::sort(lines.begin(), lines.end());
        std::string sorted;
        for (const std::string& line : lines)
            sorted += line;
        EXPECT_EQ(sorted, row.members);
    }
}

}  // namespace
