// SPDX-License-Identifier: MIT
// The cruncher's files: a named output appears whole or not at all, read
// and write failures end the run at once, a damaged block still fails the
// run, and crunched data never goes to a terminal.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "small_disk.h"
#include "test_util.h"

namespace {

// The entries of a folder but the test's own output files.
std::vector<std::string> Entries(const TempDir& dir)
{
    const RunResult r = RunCommand(dir, "ls -A | grep -v '^\\.std'");
    std::vector<std::string> names;
    std::string all(r.out.begin(), r.out.end());
    for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
        names.push_back(all.substr(start, end - start));
    return names;
}

// Each run fails; the destination keeps its bytes and nothing is added to
// its folder (no partial file, no temporary file).
TEST(CruncherFiles, FailuresLeaveNoTrace)
{
    TempDir dir;
    WriteFile(dir.File("in"), RandomBytes(5000000, 2));
    ASSERT_EQ(RunCommand(dir, Cruncher() + " -a store in in.scr").status, 0);
    Bytes cut = ReadFile(dir.File("in.scr"));
    cut.resize(3000000);
    WriteFile(dir.File("cut.scr"), cut);
    WriteFile(dir.File("h"), ToBytes("SCr1"));
    mkdir(dir.File("folder").c_str(), 0755);
    struct Case {
        std::string command;
        std::string message;
    };
    std::vector<Case> cases = {
        {"-f -d h existing", "FATAL ERROR : GetBit(): unexpected EOF in input stream !!!\n"},
        {"-f -d cut.scr existing", "FATAL ERROR : GetBits(): unexpected EOF in input stream !!!\n"},
        {"-f folder existing", "FATAL ERROR : Couldn't read file \"folder\" (Is a directory) !!!\n"},
        {"-f -d folder existing", "FATAL ERROR : Couldn't read file \"folder\" (Is a directory) !!!\n"},
        {"-f in folder", "FATAL ERROR : Couldn't open file \"folder\" for writing (Is a directory) !!!\n"},
    };
    const std::string eio = WithReadError(dir.File("in"), 3, Cruncher() + " -f in existing");
    if (!eio.empty())
        cases.push_back({eio, "FATAL ERROR : Couldn't read file \"in\" (Input/output error) !!!\n"});
    const std::vector<std::string> before = [&] {
        WriteFile(dir.File("existing"), ToBytes("precious"));
        return Entries(dir);
    }();
    for (const Case& c : cases) {
        const std::string command = c.command == eio ? c.command : Cruncher() + " " + c.command;
        const RunResult r = RunCommand(dir, command);
        EXPECT_EQ(r.status, 1) << c.command;
        EXPECT_EQ(r.err, c.message) << c.command;
        EXPECT_EQ(ReadFile(dir.File("existing")), ToBytes("precious")) << c.command;
        EXPECT_EQ(Entries(dir), before) << c.command;
    }
    if (eio.empty())
        GTEST_SKIP() << "strace cannot inject read errors here; the other cases ran";
}

TEST(CruncherFiles, FullDiskLeavesNoTrace)
{
    SmallDisk disk(1024);
    SKIP_UNLESS_MOUNTED(disk);
    TempDir dir;
    WriteFile(dir.File("in"), RandomBytes(3000000, 7));
    WriteFile(disk.File("existing"), ToBytes("precious"));
    for (const std::string& target : {disk.File("existing"), disk.File("new")}) {
        const RunResult r = RunCommand(dir, Cruncher() + " -f -a store in '" + target + "'");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "FATAL ERROR : Couldn't write to file \"" + target + "\" (No space left on device) !!!\n");
        EXPECT_EQ(Entries(disk.Dir()), std::vector<std::string>{"existing"});
        EXPECT_EQ(ReadFile(disk.File("existing")), ToBytes("precious"));
    }
}

// The run stops at the block whose writing failed, not at the end of the
// input: the three blocks of the input are never all read.
TEST(CruncherFiles, FirstFailedWriteEndsTheRun)
{
    if (!FileExists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    WriteFile(dir.File("in"), RandomBytes(3 * 2097152, 4));
    ASSERT_EQ(RunCommand(dir, Cruncher() + " -a store in in.scr").status, 0);
    for (const char* args : {"-a store -v 2 in /dev/full", "-d -v 2 in.scr /dev/full"}) {
        const RunResult r = RunCommand(dir, Cruncher() + " " + args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.err.find("N = 2097152\n"), r.err.rfind("N = 2097152\n")) << args << "\n" << r.err;
        EXPECT_NE(r.err.find("FATAL ERROR : Couldn't write to file \"/dev/full\" (No space left on device) !!!\n"),
                  std::string::npos)
            << r.err;
    }
}

// What is put in place: the permission bits and times of the input (of a
// new file, from the standard input), with -f over the file replaced or the
// file a link names; and the output of a run that reported a damaged block.
TEST(CruncherFiles, OutputPutInPlace)
{
    TempDir dir;
    WriteFile(dir.File("abc"), ToBytes("abc"));
    chmod(dir.File("abc").c_str(), 0600);
    const struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.File("abc").c_str(), times, 0), 0);
    WriteFile(dir.File("kept"), ToBytes("old"));
    chmod(dir.File("kept").c_str(), 0644);
    ASSERT_EQ(RunCommand(dir, Cruncher() + " -f -a store abc kept").status, 0);
    ASSERT_EQ(RunCommand(dir, Cruncher() + " -a store abc new").status, 0);
    for (const char* name : {"kept", "new"}) {
        struct stat status;
        ASSERT_EQ(stat(dir.File(name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u) << name;
        EXPECT_EQ(status.st_mtim.tv_sec, 1234567890) << name;
        EXPECT_EQ(ReadFile(dir.File(name)).size(), 16u) << name;
    }
    const RunResult piped = RunCommand(dir, "umask 027 && " + Cruncher() + " -f -d - kept", dir.File("new"));
    ASSERT_EQ(piped.status, 0) << piped.err;
    struct stat status;
    ASSERT_EQ(stat(dir.File("kept").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(dir.File("kept")), ToBytes("abc"));
    ASSERT_EQ(RunCommand(dir, Cruncher() + " -f -a store abc kept").status, 0);

    mkdir(dir.File("real").c_str(), 0755);
    WriteFile(dir.File("real/target"), ToBytes("old"));
    ASSERT_EQ(symlink("real/target", dir.File("link").c_str()), 0);
    EXPECT_EQ(RunCommand(dir, Cruncher() + " -d kept link").status, 1);
    EXPECT_EQ(ReadFile(dir.File("real/target")), ToBytes("old"));
    ASSERT_EQ(RunCommand(dir, Cruncher() + " -f -d kept link").status, 0);
    ASSERT_EQ(lstat(dir.File("link").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(ReadFile(dir.File("real/target")), ToBytes("abc"));

    Bytes damaged = ReadFile(dir.File("kept"));
    damaged[9] ^= 0x01;  // "abc" becomes "acc"
    WriteFile(dir.File("damaged"), damaged);
    WriteFile(dir.File("out"), ToBytes("old"));
    const RunResult r = RunCommand(dir, Cruncher() + " -f -d damaged out");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR : Bad CRC (0x024D0127 exp 0x024F0128 found) !\n");
    EXPECT_EQ(ReadFile(dir.File("out")), ToBytes("acc"));
}

// Runs the cruncher with its standard output on a terminal of its own.
RunResult RunOnTerminal(const TempDir& dir, const std::string& args)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return {};
    const std::string terminal = ptsname(master);
    const std::string errPath = dir.File(".stderr");
    const pid_t pid = fork();
    if (pid == 0) {
        const int slave = open(terminal.c_str(), O_RDWR);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (slave < 0 || err < 0 || chdir(dir.Path().c_str()) != 0)
            _exit(126);
        dup2(slave, 1);
        dup2(err, 2);
        execl("/bin/sh", "sh", "-c", (Cruncher() + " " + args).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    close(master);
    return CollectResult(raw, "/dev/null", errPath);
}

TEST(CruncherFiles, CrunchedDataIsNeverWrittenToATerminal)
{
    TempDir dir;
    WriteFile(dir.File("abc"), ToBytes("abc"));
    ASSERT_EQ(RunCommand(dir, Cruncher() + " -a store abc abc.scr").status, 0);
    const RunResult crunch = RunOnTerminal(dir, "-a store abc");
    if (crunch.status == -1)
        GTEST_SKIP() << "no pseudo-terminal here";
    EXPECT_EQ(crunch.status, 1);
    EXPECT_EQ(crunch.err, "FATAL ERROR : Crunched data not written to a terminal !!!\n");
    // A terminal named as the destination is refused alike.
    const RunResult named = RunOnTerminal(dir, "-a store abc /dev/stdout");
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, "FATAL ERROR : Crunched data not written to a terminal !!!\n");
    // A named file, decrunched output and -f are fine.
    EXPECT_EQ(RunOnTerminal(dir, "-a store abc abc2.scr").status, 0);
    EXPECT_EQ(ReadFile(dir.File("abc2.scr")), ReadFile(dir.File("abc.scr")));
    for (const char* args :
         {"-d abc.scr", "-d abc.scr /dev/stdout", "-f -a store abc", "-f -a store abc /dev/stdout"}) {
        const RunResult r = RunOnTerminal(dir, args);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_EQ(r.err, "") << args;
    }
}

}  // namespace
