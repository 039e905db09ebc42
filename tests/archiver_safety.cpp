// SPDX-License-Identifier: MIT
// The archiver keeps archives and the file system safe from damaged or
// hostile archives, unfinished members, failed writes and sizes the format
// cannot hold.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "archiver_util.h"
#include "block/checksum.h"

namespace {

Bytes StoreOf(const std::string& name, const std::string& text)
{
    const Bytes data = ToBytes(text);
    return StoreMember(name, data, ComputeCRC(data.data(), static_cast<int>(data.size())));
}

TEST(ArchiverExtract, NamesLeadingOutsideTheCurrentDirectoryAreNotWritten)
{
    TempDir dir;
    TempDir outside;
    const std::string work = dir.File("work");
    mkdir(work.c_str(), 0755);
    mkdir((work + "/a").c_str(), 0755);
    const std::string absolute = outside.File("abs");
    const std::string hidden("ok2\0/../hidden", 14);
    const Bytes archive = Concat({Magic(), StoreOf(absolute, "1"), StoreOf("../up", "2"), StoreOf("a/../../up2", "3"),
                                  StoreOf("..", "4"), StoreOf(hidden, "5"), StoreOf("a/ok..", "6"), StoreOf("ok", "7")});
    WriteFile(dir.File("x.sar"), archive);

    const RunResult x = RunCommand(dir, "cd work && " + Archiver() + " x ../x.sar");
    EXPECT_EQ(x.status, 1);  // every refused member fails the run
    EXPECT_EQ(Text(x.out), absolute + "\n../up\na/../../up2\n..\nok2\\x00/../hidden\na/ok..\nok\n");
    const auto refused = [](const std::string& name) {
        return "ERROR : Name \"" + name + "\" leads outside the current directory, not extracted !\n";
    };
    EXPECT_EQ(x.err, refused(absolute) + refused("../up") + refused("a/../../up2") + refused("..") +
                         "ERROR : Name \"ok2\\x00/../hidden\" holds a zero byte, not extracted !\n");
    EXPECT_FALSE(FileExists(absolute));
    EXPECT_FALSE(FileExists(dir.File("up")));
    EXPECT_FALSE(FileExists(dir.File("up2")));
    EXPECT_FALSE(FileExists(work + "/ok2"));
    EXPECT_FALSE(FileExists(dir.File("hidden")));
    EXPECT_EQ(ReadFile(work + "/a/ok.."), ToBytes("6"));
    EXPECT_EQ(ReadFile(work + "/ok"), ToBytes("7"));

    // Testing and listing still show them all.
    const RunResult t = RunArchiver(dir, "t x.sar");
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(Text(t.out), Text(x.out));
    EXPECT_NE(Text(RunArchiver(dir, "l x.sar").out).find("7 file(s)"), std::string::npos);
}

TEST(ArchiverExtract, MemberNamedLikeTheArchiveDoesNotReplaceIt)
{
    TempDir dir;
    const Bytes archive = Concat({Magic(), StoreOf("x.sar", "would truncate"), StoreOf("after", "rest")});
    WriteFile(dir.File("x.sar"), archive);
    const RunResult x = RunArchiver(dir, "x x.sar");
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(x.err, "ERROR : Name \"x.sar\" is the archive itself, not extracted !\n");
    EXPECT_EQ(ReadFile(dir.File("x.sar")), archive);
    EXPECT_EQ(ReadFile(dir.File("after")), ToBytes("rest"));
}

TEST(ArchiverAdd, FileThatIsNotAnArchiveIsLeftUntouched)
{
    TempDir dir;
    WriteFile(dir.File("f"), ToBytes("data"));
    MemberFields bad;  // a damaged header in the middle: appending would hide the new members
    bad.Name = "b";
    bad.HeaderSize = 99;
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"text", ToBytes("just some text, not an archive")},
        {"empty", {}},
        {"short", ToBytes("SA")},
        {"damaged", Concat({Magic(), StoreOf("abc", "abc"), MemberHeader(bad), StoreOf("abc", "abc")})},
    };
    for (const auto& [name, bytes] : cases) {
        WriteFile(dir.File(name), bytes);
        const RunResult r = RunArchiver(dir, "-a store a " + name + " f");
        EXPECT_EQ(r.status, 1) << name;
        const std::string message = name == "damaged"
            ? "FATAL ERROR : AddToArchive(): damaged header at byte 32, archive \"damaged\" left unchanged !!!\n"
            : "missing or corrupt archive \"" + name + "\"";
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_EQ(Text(r.out), "") << name;
        EXPECT_EQ(ReadFile(dir.File(name)), bytes) << name;
    }
}

// What an interrupted add leaves at the end (a provisional header, with
// HeaderSize 0, and any part of its data) is dropped, so the new members
// are reachable; the warning names the member when its header is whole.
TEST(ArchiverAdd, AppendsAfterTheLastCompleteMember)
{
    const Bytes good = StoreOf("abc", "abc");
    MemberFields unfinished;
    unfinished.Name = "lost";
    unfinished.HeaderSize = 0;
    unfinished.ArcSize = 0;
    unfinished.FileSize = 100;
    unfinished.FileCRC = 0;
    const Bytes provisional = MemberHeader(unfinished);
    const std::vector<std::pair<Bytes, std::string>> tails = {
        {Concat({provisional, Bytes(40, 'z')}), "of the unfinished member \"lost\""},
        {Concat({provisional, good}), "of the unfinished member \"lost\""},
        {provisional, "of the unfinished member \"lost\""},
        {Bytes(provisional.begin(), provisional.begin() + 9), "of an unfinished member"},
        {Bytes(1, 0), "of an unfinished member"},
    };
    TempDir dir;
    WriteFile(dir.File("abc"), ToBytes("abc"));
    WriteFile(dir.File("more"), ToBytes("more"));
    ASSERT_EQ(RunArchiver(dir, "-a store c clean.sar abc more").status, 0);
    for (size_t i = 0; i < tails.size(); i++) {
        // d with a pattern that matches nothing drops the tail all the same,
        // and fails for the pattern.
        for (const std::string command : {"-a store a x.sar more", "d x.sar none"}) {
            WriteFile(dir.File("x.sar"), Concat({Magic(), good, tails[i].first}));
            const RunResult r = RunArchiver(dir, command);
            const bool deleting = command[0] == 'd';
            EXPECT_EQ(r.status, deleting ? 1 : 0) << i << command;
            EXPECT_EQ(r.err,
                      "WARNING : Dropping " + std::to_string(tails[i].first.size()) + " bytes " + tails[i].second +
                          " at the end of \"x.sar\"...\n" + (deleting ? "ERROR : No member matches \"none\" !\n" : ""))
                << i;
        }
        EXPECT_EQ(ReadFile(dir.File("x.sar")), Concat({Magic(), good})) << i;
        ASSERT_EQ(RunArchiver(dir, "-a store a x.sar more").status, 0);
        EXPECT_EQ(ReadFile(dir.File("x.sar")), ReadFile(dir.File("clean.sar"))) << i;
    }
    // A complete archive loses nothing and warns of nothing.
    WriteFile(dir.File("x.sar"), Concat({Magic(), good}));
    const RunResult r = RunArchiver(dir, "-a store a x.sar more");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(dir.File("x.sar")), ReadFile(dir.File("clean.sar")));
}

// The temporary copy has a name of its own: a file that happens to be
// called like the archive with a suffix is no obstacle, and stays as it was.
TEST(ArchiverDelete, ExistingFilesBesideTheArchiveAreNeverTouched)
{
    TempDir dir;
    WriteFile(dir.File("x.sar"), Concat({Magic(), StoreOf("abc", "abc"), StoreOf("d", "d")}));
    WriteFile(dir.File("x.sar.tmp"), ToBytes("someone's file"));
    const RunResult r = RunArchiver(dir, "d x.sar d");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.File("x.sar")), Concat({Magic(), StoreOf("abc", "abc")}));
    EXPECT_EQ(ReadFile(dir.File("x.sar.tmp")), ToBytes("someone's file"));
}

TEST(ArchiverDelete, KeepsTheArchivePermissions)
{
    TempDir dir;
    WriteFile(dir.File("x.sar"), Concat({Magic(), StoreOf("abc", "abc"), StoreOf("d", "d")}));
    chmod(dir.File("x.sar").c_str(), 0600);
    ASSERT_EQ(RunArchiver(dir, "d x.sar d").status, 0);
    struct stat status;
    ASSERT_EQ(stat(dir.File("x.sar").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// Sizes the header cannot hold are refused before anything of the file is
// written (a distance above 255 is refused on the command line). A sparse
// file keeps the large case cheap: nothing of it is read.
TEST(ArchiverAdd, SizesTheFormatCannotHoldAreSkipped)
{
    TempDir dir;
    WriteFile(dir.File("f"), ToBytes("data"));
    WriteFile(dir.File("big"), {});
    ASSERT_EQ(truncate(dir.File("big").c_str(), 1L << 31), 0);
    const RunResult r = RunArchiver(dir, "-a store c x.sar big");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Text(r.out), "big\n");
    EXPECT_EQ(r.err, "file too large \"big\", skipping\n");
    EXPECT_FALSE(FileExists(dir.File("x.sar")));  // nothing added: no archive made
    // The largest distance that fits is recorded.
    ASSERT_EQ(RunArchiver(dir, "-a store -t 255 c x.sar f").status, 0);
    const Bytes archive = ReadFile(dir.File("x.sar"));
    EXPECT_EQ(archive.at(4 + 13 + 1), 255);
    // STORE records the distance but applies no filter on either side.
    EXPECT_EQ(Bytes(archive.begin() + 4 + 23, archive.end()), ToBytes("data"));
    EXPECT_EQ(RunArchiver(dir, "t x.sar").status, 0);
}

// BWT takes files up to 32 MiB: a larger one is coded with LZH, with a
// warning, on one thread as on several. A sparse file of zeros keeps it
// quick.
TEST(ArchiverAdd, FilesTooLargeForBwtAreCodedWithLzh)
{
    TempDir dir;
    WriteFile(dir.File("bwt"), {});
    ASSERT_EQ(truncate(dir.File("bwt").c_str(), (1L << 25) + 1), 0);
    WriteFile(dir.File("f"), ToBytes("data"));
    for (const char* threads : {"1", "2"}) {
        const RunResult r = RunArchiver(dir, std::string("-T ") + threads + " -a bwt c x.sar bwt f");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Text(r.out), "bwt\nf\n");
        EXPECT_EQ(r.err, "WARNING : \"bwt\" is larger than BWT takes (32 MiB): coded with LZH...\n");
        const std::string listing = Text(RunArchiver(dir, "l x.sar").out);
        EXPECT_NE(listing.find(" LZH   0 "), std::string::npos) << listing;
        EXPECT_NE(listing.find(" BWT   0 "), std::string::npos) << listing;
        EXPECT_EQ(RunArchiver(dir, "t x.sar").status, 0);
    }
}

TEST(ArchiverAdd, FailedWriteIsReportedAndEndsWithStatusOne)
{
    if (!FileExists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    WriteFile(dir.File("f"), RandomBytes(100000));
    WriteFile(dir.File("g"), ToBytes("g"));
    const RunResult r = RunArchiver(dir, "-a store c /dev/full f g");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR : Couldn't write member \"f\" (No space left on device) !\n");
    EXPECT_EQ(Text(r.out), "f\n");  // nothing is added after a broken member
}

// An empty file is a member of size 0 with every method, and lists with zero
// ratios whatever its coded size.
TEST(ArchiverAdd, EmptyFileWithEveryBuiltMethod)
{
    for (const int id : AllMethods()) {
        TempDir dir;
        WriteFile(dir.File("empty"), {});
        const RunResult c = RunArchiver(dir, MethodOption(id) + " c x.sar empty");
        ASSERT_EQ(c.status, 0) << MethodName(id) << c.err;
        EXPECT_EQ(c.err, "") << "the empty buffers are noted at -v 2 only";
        const RunResult l = RunArchiver(dir, "l x.sar");
        EXPECT_NE(Text(l.out).find(std::string(MethodName(id)) + std::string(6 - strlen(MethodName(id)), ' ') +
                                   "0  0.0% 0.000 00000001 empty\n"),
                  std::string::npos)
            << Text(l.out);
        EXPECT_NE(Text(l.out).find(" 0.0% 0.000 -------- total\n"), std::string::npos) << Text(l.out);
        const RunResult x = RunCommand(dir, "rm empty && " + Archiver() + " x x.sar");
        EXPECT_EQ(x.status, 0) << x.err;
        EXPECT_TRUE(FileExists(dir.File("empty")));
        EXPECT_EQ(ReadFile(dir.File("empty")), Bytes{});
    }
}

}  // namespace
