// SPDX-License-Identifier: MIT
// The shared file handling: names shown on a terminal, outputs that appear
// whole or not at all, locks that follow a replaced file, and extraction
// targets that never lead through a link.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "file_system/atomic_output.h"
#include "file_system/extract_target.h"
#include "file_system/file_lock.h"
#include "file_system/terminal_text.h"
#include "test_util.h"

namespace {

// Every entry of a folder but the test's own output files.
std::vector<std::string> Entries(const std::string& path)
{
    std::vector<std::string> names;
    // The listing runs in a throwaway folder, not in the one being listed. The path goes between
    // single quotes for the shell, so it must not hold one itself.
    const RunResult r = RunCommand(TempDir(), "ls -A '" + path + "'");
    std::string all(r.out.begin(), r.out.end());
    // Each name ends with a newline; text after the last newline would be dropped, and a name
    // holding a newline would count as two.
    for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string name = all.substr(start, end - start);
        if (name != ".stdout" && name != ".stderr")
            names.push_back(name);
    }
    return names;
}

TEST(TerminalText, ControlBytesAndMalformedUtf8AreEscaped)
{
    // Well-formed UTF-8 passes unchanged, and so does a backslash, so the shown text cannot always
    // be turned back into the raw name. The malformed cases are a two-byte form of "/" (C0 AF),
    // the surrogate U+D800 (ED A0 80), a sequence cut short, and U+110000 (F4 90 80 80), one past
    // the last code point. The string with a zero byte needs its length of 9 given, or it would
    // end at "zero".
    const std::pair<std::string, std::string> cases[] = {
        {"plain/name.txt", "plain/name.txt"},
        {"back\\slash", "back\\slash"},
        {"\x1b[2Jclear", "\\x1B[2Jclear"},
        {"bell\a tab\t nl\n del\x7f", "bell\\x07 tab\\x09 nl\\x0A del\\x7F"},
        {std::string("zero\0byte", 9), "zero\\x00byte"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"c1 \xc2\x9b csi", "c1 \\xC2\\x9B csi"},           // U+009B, a control introducer
        {"lone \x9b csi", "lone \\x9B csi"},                 // the same byte on its own
        {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
        {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80"},
        {"cut \xe2\x82", "cut \\xE2\\x82"},
        {"past \xf4\x90\x80\x80", "past \\xF4\\x90\\x80\\x80"},
    };
    for (const auto& [raw, shown] : cases)
        EXPECT_EQ(EscapeForTerminal(raw.data(), raw.size()), shown) << shown;
}

TEST(AtomicOutput, ReplacesOnlyOnCommitAndKeepsThePermissions)
{
    TempDir dir;
    const std::string target = dir.File("t");
    WriteFile(target, ToBytes("old"));
    chmod(target.c_str(), 0640);

    // One object serves two rounds, the first discarded and the second committed, so a discard
    // must leave it fit to be opened again.
    AtomicOutput output;
    int fd = OpenAtomicOutput(target.c_str(), &output);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "new", 3), 3);
    close(fd);
    EXPECT_EQ(ReadFile(target), ToBytes("old"));  // nothing shows before the commit
    // The second entry is the temporary file. It lies in the target's own folder, as a rename
    // works only within one file system.
    EXPECT_EQ(Entries(dir.Path()).size(), 2u);
    DiscardAtomicOutput(&output);
    EXPECT_EQ(ReadFile(target), ToBytes("old"));
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"t"});

    fd = OpenAtomicOutput(target.c_str(), &output);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(output.Replaces);
    ASSERT_EQ(write(fd, "new", 3), 3);
    // Unlike the discard above, the commit is handed the descriptor while it is still open.
    ASSERT_EQ(CommitAtomicOutput(&output, fd).Failed, PlaceStep::kNone);
    EXPECT_EQ(ReadFile(target), ToBytes("new"));
    struct stat status;
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    // The mask drops the file type bits. 0640 is the mode of the file replaced, carried over to
    // the new one.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"t"});
}

// A link is followed: the file it names is replaced, and the link stays.
TEST(AtomicOutput, ReplacesTheFileALinkNames)
{
    TempDir dir;
    mkdir(dir.File("real").c_str(), 0755);
    WriteFile(dir.File("real/t"), ToBytes("old"));
    // A relative link is resolved from the folder that holds it, so this one works whatever the
    // current folder is.
    ASSERT_EQ(symlink("real/t", dir.File("link").c_str()), 0);
    AtomicOutput output;
    const int fd = OpenAtomicOutput(dir.File("link").c_str(), &output);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "new", 3), 3);
    ASSERT_EQ(CommitAtomicOutput(&output, fd).Failed, PlaceStep::kNone);
    struct stat status;
    // lstat looks at the link itself. A rename onto the link's own name would have left a regular
    // file here and the old bytes in real/t.
    ASSERT_EQ(lstat(dir.File("link").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(ReadFile(dir.File("real/t")), ToBytes("new"));
    EXPECT_EQ(Entries(dir.File("real")), std::vector<std::string>{"t"});
}

// A name that does not exist yet counts as replaceable, like a regular file. Devices and fifos are
// a kind of their own, since a file renamed over one would take its place instead of feeding it.
TEST(AtomicOutput, KindsOfDestination)
{
    TempDir dir;
    WriteFile(dir.File("f"), {});
    EXPECT_EQ(KindOfOutput(dir.File("f").c_str()), OutputKind::kReplaceable);
    EXPECT_EQ(KindOfOutput(dir.File("none").c_str()), OutputKind::kReplaceable);
    EXPECT_EQ(KindOfOutput(dir.Path().c_str()), OutputKind::kFolder);
    EXPECT_EQ(KindOfOutput("/dev/null"), OutputKind::kStream);
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    // Nobody has the other end open, so a plain blocking open of the fifo would hang here.
    EXPECT_EQ(KindOfOutput(dir.File("fifo").c_str()), OutputKind::kStream);
}

// A run that waited for a file that was replaced meanwhile locks the new one.
TEST(FileLock, WaitsThenLocksTheFileThePathNamesNow)
{
    TempDir dir;
    const std::string path = dir.File("a");
    WriteFile(path, ToBytes("old"));
    // flock ties a lock to the open file description, so this descriptor shuts out the one
    // LockFile opens although both are in the same process.
    const int holder = open(path.c_str(), O_RDONLY);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);

    // Static, so that the callback can count without capturing anything; the next line resets it
    // in case the test is run more than once in a process.
    static std::atomic<int> announcements{0};
    announcements = 0;
    int locked = -1;
    std::thread waiter([&] { locked = LockFile(path.c_str(), LockMode::kShared, [](const char*) { announcements++; }); });
    // The file may be replaced only after the waiter has met the held lock. Otherwise it might
    // open the new file straight away and never have to wait.
    while (announcements == 0)
        usleep(1000);
    WriteFile(dir.File("b"), ToBytes("new"));
    ASSERT_EQ(rename(dir.File("b").c_str(), path.c_str()), 0);
    // Closing the descriptor releases the lock, and only after the rename. The waiter thus wakes
    // with a file that the path no longer names and has to move on to the new one.
    close(holder);
    // The join also makes it valid to read `locked`, a plain int written by the other thread.
    waiter.join();

    ASSERT_GE(locked, 0);
    // Nobody holds the new file, so moving on to it announces no second wait.
    EXPECT_EQ(announcements, 1);
    EXPECT_TRUE(IsSameFile(locked, path.c_str()));
    // Shared: another reader gets in at once, a writer does not.
    const int reader = open(path.c_str(), O_RDONLY);
    EXPECT_EQ(flock(reader, LOCK_SH | LOCK_NB), 0);
    const int writer = open(path.c_str(), O_RDONLY);
    EXPECT_NE(flock(writer, LOCK_EX | LOCK_NB), 0);
    close(reader);
    close(writer);
    UnlockFile(locked);
}

// A missing file, a folder and a fifo all give -1 without waiting, and the callback may be null.
TEST(FileLock, NothingToLock)
{
    TempDir dir;
    EXPECT_EQ(LockFile(dir.File("none").c_str(), LockMode::kExclusive, nullptr), -1);
    EXPECT_EQ(LockFile(dir.Path().c_str(), LockMode::kExclusive, nullptr), -1);
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    EXPECT_EQ(LockFile(dir.File("fifo").c_str(), LockMode::kExclusive, nullptr), -1);
}

TEST(ExtractTarget, FoldersAreCreatedAndLinksNeverFollowed)
{
    TempDir dir;
    // Where a followed link would lead; it must still be empty at the end.
    TempDir outside;
    ASSERT_EQ(symlink(outside.Path().c_str(), dir.File("link").c_str()), 0);
    WriteFile(dir.File("file"), ToBytes("f"));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The names below are relative to the current folder, which belongs to the whole process and
    // is put back after the loop. The loop uses EXPECT, not ASSERT, so a failed case still gets
    // there.
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    struct Case {
        const char* name;
        TargetStatus status;
    };
    // Empty parts and "." are skipped and missing folders are made on the way, but a name that
    // ends in a slash leaves no file to write and fails.
    const Case cases[] = {
        {"plain", TargetStatus::kReady},
        {"new/deeper/x", TargetStatus::kReady},
        {"./dot//x", TargetStatus::kReady},
        {"link/x", TargetStatus::kLinkInPath},
        {"new/../link/x", TargetStatus::kLinkInPath},  // the caller refuses "..", yet no link is followed past one
        {"file/x", TargetStatus::kNotAFolder},
        {"ends/", TargetStatus::kFailed},
    };
    for (const Case& c : cases) {
        int dirfd = -1;
        const char* leaf = nullptr;
        const TargetStatus status = OpenTargetFolder(c.name, &dirfd, &leaf);
        EXPECT_EQ(status, c.status) << c.name;
        if (status == TargetStatus::kReady) {
            // Starts as true, so the false expected below has to come from the call.
            bool replacing = true;
            EXPECT_EQ(WriteFileAt(dirfd, leaf, "data", 4, c.name, &replacing).Failed, PlaceStep::kNone) << c.name;
            EXPECT_FALSE(replacing) << c.name;
            close(dirfd);
        }
    }
    ASSERT_EQ(chdir(cwd), 0);
    // Nothing in this test calls PlacePending: a file under a new name is in place as soon as
    // WriteFileAt returns, and only replacements wait.
    EXPECT_EQ(ReadFile(dir.File("new/deeper/x")), ToBytes("data"));
    EXPECT_EQ(ReadFile(dir.File("dot/x")), ToBytes("data"));
    EXPECT_TRUE(Entries(outside.Path()).empty());
}

// Whatever the name holds now is replaced, never written through. Each
// replacement waits, complete, until the batch is flushed and put in place
// in the order written: until then the names hold what they held.
TEST(ExtractTarget, LinksHardLinksAndFifosAtTheNameAreReplaced)
{
    TempDir dir;
    TempDir outside;
    WriteFile(outside.File("victim"), ToBytes("victim"));
    // Each name would betray a write that went through it: the symlink and the hard link would
    // change the victim, the dangling link would create a file outside, and the fifo would block
    // for want of a reader.
    ASSERT_EQ(symlink(outside.File("victim").c_str(), dir.File("symlink").c_str()), 0);
    ASSERT_EQ(symlink(outside.File("created").c_str(), dir.File("dangling").c_str()), 0);
    ASSERT_EQ(link(outside.File("victim").c_str(), dir.File("hardlink").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    const int dirfd = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
    const char* const names[] = {"symlink", "dangling", "hardlink", "fifo"};
    bool replacing = false;
    for (const char* name : names) {
        EXPECT_EQ(WriteFileAt(dirfd, name, "new", 3, name, &replacing).Failed, PlaceStep::kNone) << name;
        EXPECT_TRUE(replacing) << name;
    }
    // Two replacements now wait for the same name. Put in place in the order written, "newer"
    // lands last and stays; in the reverse order "new" would win.
    EXPECT_EQ(WriteFileAt(dirfd, "fifo", "newer", 5, "fifo again", &replacing).Failed, PlaceStep::kNone);
    struct stat status;
    ASSERT_EQ(lstat(dir.File("symlink").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_TRUE(PlacePending().empty());
    for (const char* name : names) {
        // lstat again, as stat would follow a link left in place and report the regular file
        // behind it.
        ASSERT_EQ(lstat(dir.File(name).c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode)) << name;
        EXPECT_EQ(ReadFile(dir.File(name)), ToBytes(std::string(name) == "fifo" ? "newer" : "new")) << name;
    }
    mkdir(dir.File("folder").c_str(), 0755);
    // A file cannot be renamed over a folder, so this is refused at the write with EISDIR rather
    // than left for PlacePending to find.
    const PlaceResult folder = WriteFileAt(dirfd, "folder", "new", 3, "folder", &replacing);
    EXPECT_EQ(folder.Failed, PlaceStep::kWrite);
    EXPECT_EQ(folder.Error, EISDIR);
    close(dirfd);
    EXPECT_EQ(ReadFile(outside.File("victim")), ToBytes("victim"));
    EXPECT_EQ(Entries(outside.Path()), std::vector<std::string>{"victim"});
    // The four names and "folder" make five.
    EXPECT_EQ(Entries(dir.Path()).size(), 5u);  // no temporary file left
}

}  // namespace
