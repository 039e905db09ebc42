// SPDX-License-Identifier: MIT
// The archiver's files: where extracted members may land, which names are
// stored, that failures leave no trace, and that a damaged archive is never
// changed.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "archiver_util.h"
#include "block/checksum.h"
#include "small_disk.h"

namespace {

Bytes StoreOf(const std::string& name, const std::string& text)
{
    const Bytes data = ToBytes(text);
    return StoreMember(name, data, ComputeCRC(data.data(), static_cast<int>(data.size())));
}

// Every path under `dir` (files, folders, links), sorted, without the
// test's own output files.
std::string Tree(const TempDir& dir, const std::string& sub = ".")
{
    const RunResult r = RunCommand(dir, "find " + sub + " -mindepth 1 | grep -v '^\\./\\.std' | sort");
    return Text(r.out);
}

// Extracting into a folder prepared by a hostile neighbour: links to
// outside, links at the members' names, hard links, FIFOs, folders in the
// way. Each row is one member; the run goes on after every refusal.
TEST(ArchiverExtract, TargetsNeverLeadOutside)
{
    struct Row {
        std::string name;     // the member's stored name
        std::string setup;    // shell commands run in work/ first
        std::string error;    // the error line, "" when the member is written
    };
    const std::vector<Row> rows = {
        {"link/evil", "ln -s ../outside link", "Name \"link/evil\" passes through a symbolic link, not extracted"},
        {"victim", "ln -s ../outside/victim victim", ""},
        {"dangling", "ln -s ../outside/created dangling", ""},
        {"hard", "ln ../outside/hard hard", ""},
        {"fifo", "mkfifo fifo", ""},
        {"sub/b.txt", "", ""},
        {"new/deeper/c.txt", "", ""},
        {"folder", "mkdir folder", "Couldn't write file \"folder\" (Is a directory), not extracted"},
        {"plain/x", "echo plain > plain", "Name \"plain/x\" passes through a file that is not a directory, not extracted"},
        {"deep/link/x", "mkdir deep && ln -s ../../outside deep/link",
         "Name \"deep/link/x\" passes through a symbolic link, not extracted"},
        {"last", "", ""},
    };
    TempDir dir;
    mkdir(dir.File("work").c_str(), 0755);
    mkdir(dir.File("outside").c_str(), 0755);
    WriteFile(dir.File("outside/victim"), ToBytes("victim"));
    WriteFile(dir.File("outside/hard"), ToBytes("hard"));
    Bytes archive = Magic();
    std::string setup = "cd work";
    std::string names;
    std::string errors;
    for (const Row& row : rows) {
        const Bytes member = StoreOf(row.name, "member " + row.name);
        archive.insert(archive.end(), member.begin(), member.end());
        if (!row.setup.empty())
            setup += " && " + row.setup;
        names += row.name + "\n";
        if (!row.error.empty())
            errors += "ERROR : " + row.error + " !\n";
    }
    WriteFile(dir.File("x.sar"), archive);
    ASSERT_EQ(RunCommand(dir, setup).status, 0);
    const std::string outsideBefore = Tree(dir, "outside");

    const RunResult x = RunCommand(dir, "cd work && timeout 60 " + Archiver() + " x ../x.sar");
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(Text(x.out), names);
    EXPECT_EQ(x.err, errors);
    EXPECT_EQ(Tree(dir, "outside"), outsideBefore);
    EXPECT_EQ(ReadFile(dir.File("outside/victim")), ToBytes("victim"));
    EXPECT_EQ(ReadFile(dir.File("outside/hard")), ToBytes("hard"));
    for (const Row& row : rows) {
        if (!row.error.empty())
            continue;
        struct stat status;
        ASSERT_EQ(lstat(dir.File("work/" + row.name).c_str(), &status), 0) << row.name;
        EXPECT_TRUE(S_ISREG(status.st_mode)) << row.name;
        EXPECT_EQ(ReadFile(dir.File("work/" + row.name)), ToBytes("member " + row.name));
    }
    // Nothing else appeared: no temporary file, no folder of a refused member.
    EXPECT_EQ(Tree(dir, "work"),
              "work/dangling\nwork/deep\nwork/deep/link\nwork/fifo\nwork/folder\nwork/hard\nwork/last\nwork/link\n"
              "work/new\nwork/new/deeper\nwork/new/deeper/c.txt\nwork/plain\nwork/sub\nwork/sub/b.txt\nwork/victim\n");
}

// A member refused by its name is still decoded and checked, as t does.
TEST(ArchiverExtract, RefusedNamesAreCheckedLikeTest)
{
    TempDir dir;
    Bytes damaged = StoreOf("../x", "data");
    damaged.back() ^= 1;
    for (const Bytes& member : {StoreOf("../x", "data"), damaged}) {
        WriteFile(dir.File("x.sar"), Concat({Magic(), member, StoreOf("after", "after")}));
        const RunResult t = RunArchiver(dir, "t x.sar");
        const RunResult x = RunArchiver(dir, "x x.sar");
        EXPECT_EQ(x.status, 1);
        const bool bad = member == damaged;
        EXPECT_EQ(t.status, bad ? 1 : 0);
        EXPECT_EQ(x.err, bad ? "FATAL ERROR : Bad CRC !!!\n"
                             : "ERROR : Name \"../x\" leads outside the current directory, not extracted !\n");
        EXPECT_EQ(FileExists(dir.File("after")), !bad);
        EXPECT_FALSE(FileExists(dir.File("../x")));
        unlink(dir.File("after").c_str());
    }
}

// Names that could never be extracted are stored without what leads
// outside, with one warning each; escape sequences never reach the terminal.
TEST(ArchiverAdd, StoredNamesStayInsideAndPrintSafely)
{
    TempDir dir;
    mkdir(dir.File("w").c_str(), 0755);
    WriteFile(dir.File("in"), ToBytes("in"));
    WriteFile(dir.File("w/esc\x1b[2J"), ToBytes("esc"));
    const std::string absolute = dir.File("in");
    const RunResult c = RunCommand(dir, "cd w && " + Archiver() + " -a store c ../x.sar '" + absolute +
                                            "' ../in ../w/../in \"$(printf 'esc\\033[2J')\"");
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(Text(c.out), absolute + "\n../in\n../w/../in\nesc\\x1B[2J\n");
    EXPECT_EQ(c.err, "WARNING : Name \"" + absolute + "\" stored as \"" + absolute.substr(1) + "\"...\n" +
                         "WARNING : Name \"../in\" stored as \"in\"...\n" +
                         "WARNING : Name \"../w/../in\" stored as \"in\"...\n");
    const RunResult l = RunArchiver(dir, "l x.sar");
    EXPECT_NE(Text(l.out).find(" " + absolute.substr(1) + "\n"), std::string::npos) << Text(l.out);
    EXPECT_NE(Text(l.out).find(" esc\\x1B[2J\n"), std::string::npos) << Text(l.out);
    EXPECT_EQ(Text(l.out).find('\x1b'), std::string::npos);
    TempDir out;
    const RunResult x = RunArchiver(out, "x " + dir.File("x.sar"));
    EXPECT_EQ(ReadFile(out.File(absolute.substr(1))), ToBytes("in"));
    EXPECT_EQ(ReadFile(out.File("in")), ToBytes("in"));
    EXPECT_EQ(ReadFile(out.File("esc\x1b[2J")), ToBytes("esc"));
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(x.err, "");
}

// c replaces the archive only with one that holds a file; a never adds the
// archive to itself; c may store the file it replaces.
TEST(ArchiverAdd, CreateAndAddNeverLoseTheArchive)
{
    TempDir dir;
    WriteFile(dir.File("f"), ToBytes("f"));
    ASSERT_EQ(RunArchiver(dir, "-a store c keep.sar f").status, 0);
    const Bytes keep = ReadFile(dir.File("keep.sar"));

    RunResult r = RunArchiver(dir, "-a store c keep.sar tyop");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Text(r.out), "tyop\n");
    EXPECT_EQ(r.err, "couldn't open file \"tyop\", skipping\n");
    EXPECT_EQ(ReadFile(dir.File("keep.sar")), keep);

    r = RunArchiver(dir, "-a store a keep.sar keep.sar f");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Text(r.out), "keep.sar\nf\n");
    EXPECT_EQ(r.err, "the archive itself \"keep.sar\", skipping\n");
    EXPECT_EQ(ReadFile(dir.File("keep.sar")), Concat({keep, Bytes(keep.begin() + 4, keep.end())}));

    WriteFile(dir.File("n.txt"), ToBytes("notes"));
    r = RunArchiver(dir, "-a store c n.txt n.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.File("n.txt")), Concat({Magic(), StoreOf("n.txt", "notes")}));
    EXPECT_EQ(Tree(dir), "./f\n./keep.sar\n./n.txt\n");  // no temporary file left
}

// A file whose reading fails is skipped whole, never stored short.
// A file is stored as read to its end. /proc's files, whose size says 0,
// keep their bytes, and /sys's, whose size says 4096, the few they hold,
// without a word, as their size does not change. A file that grows between
// its opening and its reading is stored as read, with a warning that names
// it: here the file grows by the archiver's own warning about the name it
// was given, which comes at the file's turn, after its opening.
TEST(ArchiverAdd, FilesAreReadToTheirEnd)
{
    TempDir dir;
    for (const std::string pseudo : {"/proc/version", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
        if (!FileExists(pseudo))
            continue;
        const RunResult c = RunArchiver(dir, "-a store c p.sar " + pseudo);
        EXPECT_EQ(c.status, 0) << c.err;
        EXPECT_EQ(c.err, "WARNING : Name \"" + pseudo + "\" stored as \"" + pseudo.substr(1) + "\"...\n");
        ASSERT_EQ(RunArchiver(dir, "x p.sar").status, 0);
        const Bytes content = ReadFile(pseudo);
        EXPECT_FALSE(content.empty()) << pseudo;
        EXPECT_EQ(ReadFile(dir.File(pseudo.substr(1))), content) << pseudo;
    }
    WriteFile(dir.File("log"), ToBytes("start\n"));
    mkdir(dir.File("sub").c_str(), 0755);
    const RunResult g = RunCommand(dir, Archiver() + " -T 1 -a store c g.sar sub/../log 2>>log");
    EXPECT_EQ(g.status, 0);
    const std::string grown = "start\nWARNING : Name \"sub/../log\" stored as \"log\"...\n";
    const std::string size = std::to_string(grown.size());
    EXPECT_EQ(Text(ReadFile(dir.File("log"))), grown + "WARNING : Size of \"sub/../log\" changed while it was read (6 "
                                                         "bytes, now " + size + "); " + size + " bytes stored...\n");
    TempDir out;
    ASSERT_EQ(RunArchiver(out, "x " + dir.File("g.sar")).status, 0);
    EXPECT_EQ(Text(ReadFile(out.File("log"))), grown);
}

TEST(ArchiverAdd, ReadErrorSkipsTheFile)
{
    TempDir dir;
    WriteFile(dir.File("big"), RandomBytes(1 << 20, 5));
    WriteFile(dir.File("g"), ToBytes("g"));
    const std::string command = WithReadError(dir.File("big"), 1, Archiver() + " -a store c x.sar big g");
    if (command.empty())
        GTEST_SKIP() << "strace cannot inject read errors here";
    const RunResult r = RunCommand(dir, command);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(Text(r.out), "big\ng\n");
    EXPECT_NE(r.err.find("couldn't read file \"big\", skipping\n"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir.File("x.sar")), Concat({Magic(), StoreOf("g", "g")}));
}

// On a full disk the member being added is cut off again: the archive ends
// with its last complete member, the next add appends after it, and an
// extracted member that does not fit leaves the existing file as it was.
TEST(ArchiverAdd, FullDiskLeavesNoTrace)
{
    SmallDisk disk(1024);
    SKIP_UNLESS_MOUNTED(disk);
    TempDir dir;
    WriteFile(dir.File("small"), ToBytes("small"));
    WriteFile(dir.File("q1"), RandomBytes(700000, 1));
    WriteFile(dir.File("q2"), RandomBytes(700000, 2));
    const std::string archive = disk.File("a.sar");
    ASSERT_EQ(RunArchiver(dir, "-a store c '" + archive + "' small").status, 0);
    const Bytes before = ReadFile(archive);
    RunResult r = RunArchiver(dir, "-a store a '" + archive + "' q1 q2");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Text(r.out), "q1\nq2\n");
    EXPECT_NE(r.err.find("ERROR : Couldn't write member \"q2\" (No space left on device), archive cut back to 700060 "
                         "bytes !\n"),
              std::string::npos)
        << r.err;
    const Bytes afterQ1 = ReadFile(archive);
    EXPECT_EQ(afterQ1.size(), 700060u);
    EXPECT_EQ(RunArchiver(dir, "t '" + archive + "'").status, 0);
    EXPECT_EQ(RunArchiver(dir, "-a store a '" + archive + "' small").status, 0);
    EXPECT_EQ(Text(RunArchiver(dir, "t '" + archive + "'").out), "small\nq1\nsmall\n");

    // c on a full disk: the old archive stays, no temporary file is left, and
    // the message says so: the archive itself was never written.
    r = RunArchiver(dir, "-a store c '" + archive + "' q2");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR : Couldn't write member \"q2\" (No space left on device), \"" + archive +
                         "\" left unchanged !\n");
    EXPECT_EQ(Tree(disk.Dir()), "./a.sar\n");
    EXPECT_EQ(Text(RunArchiver(dir, "t '" + archive + "'").out), "small\nq1\nsmall\n");

    // x on a full disk: the existing file is kept whole.
    ASSERT_EQ(RunArchiver(dir, "-a store c q.sar q1 small").status, 0);
    WriteFile(disk.File("q1"), ToBytes("precious"));
    r = RunCommand(disk.Dir(), Archiver() + " x '" + dir.File("q.sar") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR : Couldn't write file \"q1\" (No space left on device), not extracted, \"q1\" left "
                     "unchanged !\n");
    EXPECT_EQ(ReadFile(disk.File("q1")), ToBytes("precious"));
    EXPECT_EQ(ReadFile(disk.File("small")), ToBytes("small"));
    EXPECT_EQ(Tree(disk.Dir()), "./a.sar\n./q1\n./small\n");
}

// Damage anywhere but an interrupted add at the end: a and d refuse to
// change the archive, naming the header, and print no member names.
TEST(ArchiverChange, DamagedArchivesAreLeftByteForByte)
{
    const Bytes first = StoreOf("first", "first");    // 4 + 27 + 5: the second header is at byte 36
    const Bytes second = StoreOf("second", "second");
    const Bytes third = StoreOf("third", "third");
    auto withSecond = [&](size_t offset, std::initializer_list<uint8_t> bytes) {
        Bytes damaged = second;
        for (const uint8_t b : bytes)
            damaged[offset++] = b;
        return Concat({Magic(), first, damaged, third});
    };
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"header length zeroed", withSecond(0, {0, 0})},
        {"coded size 0x7FFFFFFF", withSecond(2, {0x7F, 0xFF, 0xFF, 0xFF})},
        {"header length not its fields", withSecond(0, {0, 99})},
        {"STORE coded size differs", withSecond(2, {0, 0, 0, 5})},
        {"a byte of the name changed", withSecond(8, {'S'})},
        {"data past the end", Concat({Magic(), first, Bytes(second.begin(), second.end() - 1)})},
        {"whole header cut off", Concat({Magic(), first, Bytes(second.begin(), second.begin() + 12)})},
    };
    TempDir dir;
    WriteFile(dir.File("new"), ToBytes("new"));
    for (const auto& [what, archive] : cases) {
        for (const std::string command : {"a w.sar new", "d w.sar nomatch", "d w.sar first", "d w.sar"}) {
            WriteFile(dir.File("w.sar"), archive);
            const RunResult r = RunArchiver(dir, "-a store " + command);
            const std::string name = command[0] == 'a' ? "AddToArchive()" : "DeleteFiles()";
            EXPECT_EQ(r.status, 1) << what << ", " << command;
            const std::string fatal =
                "FATAL ERROR : " + name + ": damaged header at byte 36, archive \"w.sar\" left unchanged !!!\n";
            EXPECT_EQ(r.err.substr(r.err.find("FATAL")), fatal) << what << ", " << command;
            EXPECT_EQ(Text(r.out), "") << what << ", " << command;
            EXPECT_EQ(ReadFile(dir.File("w.sar")), archive) << what << ", " << command;
            EXPECT_EQ(Tree(dir), "./new\n./w.sar\n") << what << ", " << command;
        }
    }
}

// d reached through a link rewrites the file the link names.
TEST(ArchiverDelete, FollowsALinkToTheArchive)
{
    TempDir dir;
    mkdir(dir.File("real").c_str(), 0755);
    WriteFile(dir.File("real/x.sar"), Concat({Magic(), StoreOf("a", "a"), StoreOf("b", "b")}));
    ASSERT_EQ(symlink("real/x.sar", dir.File("link.sar").c_str()), 0);
    const RunResult r = RunArchiver(dir, "d link.sar a");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Text(r.out), "a\n");
    struct stat status;
    ASSERT_EQ(lstat(dir.File("link.sar").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(ReadFile(dir.File("real/x.sar")), Concat({Magic(), StoreOf("b", "b")}));
    EXPECT_EQ(Tree(dir), "./link.sar\n./real\n./real/x.sar\n");
}

}  // namespace
