// The archiver's command line and commands, run as a process: exact output
// on each channel and the exit statuses.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "archiver_util.h"

namespace {

const std::string kHeading = "  Size   Crunched Algo  D Ratio  BPB    CRC          Name      \n";
const std::string kRule = "-------- -------- ----- - ----- ----- -------- ----------------\n";

std::string UsageText()
{
    return "Usage: " + Archiver() + " [<options>] <command> <archive> [<files>]\n" +
           "       <command>   = (a)dd | (c)reate | (d)elete | (l)ist | (t)est | e(x)tract all\n" +
           "       <option>    = -a <algorithm> | -g | -o <order> | -t [<delta>] | -v [<level>]\n" +
           "       <algorithm> = store | lzh | bwt | ppm\n";
}

// A directory with three small files stored in x.sar.
class SmallArchive : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteFile(dir.File("abc"), ToBytes("abc"));
        WriteFile(dir.File("empty"), {});
        WriteFile(dir.File("b.c"), ToBytes("hello world\n"));
        const RunResult r = RunArchiver(dir, "-a store c x.sar abc empty b.c");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    TempDir dir;
};

TEST(ArchiverCommandLine, UsageErrorsPrintFourLinesAndExitOne)
{
    TempDir dir;
    WriteFile(dir.File("f"), ToBytes("f"));
    for (const char* args : {"", "l", "-x l x.sar", "- l x.sar", "ll x.sar", "q x.sar", "c x.sar", "A x.sar",
                             "-a zip c x.sar f", "-a", "-a store", "-v", "-t 3 -o 2",
                             "--helpx l x.sar", "--HELP l x.sar", "-h l x.sar", "-a --help l x.sar"}) {
        const RunResult r = RunArchiver(dir, args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.err, UsageText()) << args;
        EXPECT_EQ(Text(r.out), "") << args;
    }
    EXPECT_FALSE(FileExists(dir.File("x.sar")));
}

TEST(ArchiverCommandLine, BannerOnlyWithVerbose)
{
    TempDir dir;
    WriteFile(dir.File("x.sar"), Magic());
    EXPECT_EQ(RunArchiver(dir, "l x.sar").err, "");
    for (const char* args : {"-v l x.sar", "-v 1 l x.sar", "-v 3 l x.sar", "-vx l x.sar"}) {
        const RunResult r = RunArchiver(dir, args);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_EQ(r.err, "Sorvanne Archiver (beta)\n") << args;
    }
}

TEST(ArchiverCommandLine, MethodNamesInAnyCaseAndCommandLettersInUpperCase)
{
    TempDir dir;
    WriteFile(dir.File("f"), ToBytes("data"));
    ASSERT_EQ(RunArchiver(dir, "-a StOrE C x.sar f").status, 0);
    EXPECT_EQ(RunArchiver(dir, "-a store A x.sar f").status, 0);
    const RunResult l = RunArchiver(dir, "L x.sar");
    EXPECT_NE(Text(l.out).find("STORE 0"), std::string::npos);
    EXPECT_NE(Text(l.out).find("2 file(s)"), std::string::npos);
    EXPECT_EQ(Text(RunArchiver(dir, "T x.sar").out), "f\nf\n");
    TempDir out;
    EXPECT_EQ(Text(RunArchiver(out, "X " + dir.File("x.sar")).out), "f\nf\n");
    EXPECT_EQ(ReadFile(out.File("f")), ToBytes("data"));
    EXPECT_EQ(Text(RunArchiver(dir, "D x.sar").out), "f\nf\n");
    EXPECT_EQ(ReadFile(dir.File("x.sar")), Magic());
}

TEST_F(SmallArchive, ListingIsExact)
{
    const RunResult r = RunArchiver(dir, "l x.sar");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Text(r.out), kHeading + kRule +
                               "       3        3 STORE 0  0.0% 8.000 024D0127 abc\n"
                               "       0        0 STORE 0  0.0% 0.000 00000001 empty\n"
                               "      12       12 STORE 0  0.0% 8.000 1E720467 b.c\n" +
                               kRule +
                               "       5        5 ----- -  0.0% 5.333 -------- mean\n"
                               "      15       15 ----- -  0.0% 8.000 -------- total\n"
                               "3 file(s)\n");
}

TEST_F(SmallArchive, ListingOfOnlyEmptyMembersHasZeroRatios)
{
    const RunResult r = RunArchiver(dir, "l x.sar empty");
    EXPECT_EQ(Text(r.out), kHeading + kRule + "       0        0 STORE 0  0.0% 0.000 00000001 empty\n" + kRule +
                               "       0        0 ----- -  0.0% 0.000 -------- mean\n"
                               "       0        0 ----- -  0.0% 0.000 -------- total\n"
                               "1 file(s)\n");
}

TEST_F(SmallArchive, ListingWithNoMatchHasNoSummary)
{
    const RunResult r = RunArchiver(dir, "l x.sar nothing");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Text(r.out), kHeading + kRule + "0 file(s)\n");
}

// The ratio columns of a member that shrank, with the mean of the ratios
// next to the ratio of the sums.
TEST(ArchiverListing, RatiosOfCodedMembers)
{
    MemberFields a;
    a.Name = "a";
    a.FileSize = 1000;
    a.ArcSize = 250;
    a.Algo = 3;
    a.Delta = 2;
    a.FileCRC = 0xABCDEF01;
    MemberFields b = a;
    b.Name = "b";
    b.FileSize = 3000;
    b.ArcSize = 1500;
    b.Algo = 1;
    b.Delta = 0;
    TempDir dir;
    WriteFile(dir.File("x.sar"), Concat({Magic(), MemberHeader(a), Bytes(250), MemberHeader(b), Bytes(1500)}));
    const RunResult r = RunArchiver(dir, "l x.sar");
    EXPECT_EQ(Text(r.out), kHeading + kRule +
                               "    1000      250 PPM   2 75.0% 2.000 ABCDEF01 a\n"
                               "    3000     1500 LZH   0 50.0% 4.000 ABCDEF01 b\n" +
                               kRule +
                               "    2000      875 ----- - 62.5% 3.000 -------- mean\n"
                               "    4000     1750 ----- - 56.2% 3.500 -------- total\n"
                               "2 file(s)\n");
}

TEST(ArchiverPatterns, WildcardsMatchWholeStoredNames)
{
    TempDir dir;
    mkdir(dir.File("sub").c_str(), 0755);
    const std::vector<std::string> names = {"abc", "ac", "b.c", "sub/a.txt", "aXbXc", "x.cc"};
    std::string list;
    for (const std::string& name : names) {
        WriteFile(dir.File(name), ToBytes(name));
        list += " " + name;
    }
    ASSERT_EQ(RunArchiver(dir, "-a store c x.sar" + list).status, 0);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"'*.c'", "b.c\n"},
        {"'a?c'", "abc\n"},
        {"'*.txt'", "sub/a.txt\n"},
        {"'*'", "abc\nac\nb.c\nsub/a.txt\naXbXc\nx.cc\n"},
        {"'a*c'", "abc\nac\naXbXc\n"},
        {"'a**b*c'", "abc\naXbXc\n"},
        {"'*X*X*'", "aXbXc\n"},
        {"'?'", ""},
        {"'ab'", ""},
        {"ac abc", "abc\nac\n"},  // archive order, not pattern order
        {"'*.c' '*c'", "abc\nac\nb.c\naXbXc\nx.cc\n"},
    };
    for (const auto& [patterns, expected] : cases) {
        const RunResult t = RunArchiver(dir, "t x.sar " + patterns);
        EXPECT_EQ(t.status, 0) << patterns;
        EXPECT_EQ(Text(t.out), expected) << patterns;
    }
}

TEST(ArchiverPatterns, ExtractStarDotCWritesOnlyThoseMembers)
{
    TempDir dir;
    for (const char* name : {"a.c", "a.h", "ac", "b.c"})
        WriteFile(dir.File(name), ToBytes(name));
    ASSERT_EQ(RunArchiver(dir, "-a store c x.sar a.c a.h ac b.c").status, 0);
    TempDir out;
    const RunResult x = RunArchiver(out, "x " + dir.File("x.sar") + " '*.c'");
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(Text(x.out), "a.c\nb.c\n");
    EXPECT_EQ(ReadFile(out.File("a.c")), ToBytes("a.c"));
    EXPECT_EQ(ReadFile(out.File("b.c")), ToBytes("b.c"));
    EXPECT_FALSE(FileExists(out.File("a.h")));
    EXPECT_FALSE(FileExists(out.File("ac")));
}

TEST_F(SmallArchive, DeleteWithoutPatternsLeavesOnlyTheMagic)
{
    const RunResult r = RunArchiver(dir, "d x.sar");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Text(r.out), "abc\nempty\nb.c\n");
    EXPECT_EQ(ReadFile(dir.File("x.sar")), Magic());
    EXPECT_FALSE(FileExists(dir.File("x.sar.tmp")));
}

TEST_F(SmallArchive, DeleteMatchingNothingRewritesTheSameBytes)
{
    const Bytes before = ReadFile(dir.File("x.sar"));
    const RunResult r = RunArchiver(dir, "d x.sar nothing");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Text(r.out), "");
    EXPECT_EQ(ReadFile(dir.File("x.sar")), before);
}

TEST_F(SmallArchive, DeleteKeepsOtherMembersByteForByte)
{
    const RunResult r = RunArchiver(dir, "d x.sar empty");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Text(r.out), "empty\n");
    ASSERT_EQ(RunArchiver(dir, "-a store c y.sar abc b.c").status, 0);
    EXPECT_EQ(ReadFile(dir.File("x.sar")), ReadFile(dir.File("y.sar")));
}

TEST_F(SmallArchive, AddAppendsAndCreateReplaces)
{
    WriteFile(dir.File("more"), ToBytes("more"));
    const RunResult a = RunArchiver(dir, "-a store a x.sar more abc");
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(Text(a.out), "more\nabc\n");
    ASSERT_EQ(RunArchiver(dir, "-a store c y.sar abc empty b.c more abc").status, 0);
    EXPECT_EQ(ReadFile(dir.File("x.sar")), ReadFile(dir.File("y.sar")));

    ASSERT_EQ(RunArchiver(dir, "-a store c x.sar more").status, 0);
    EXPECT_EQ(Text(RunArchiver(dir, "t x.sar").out), "more\n");
}

TEST_F(SmallArchive, ExtractReplacesExistingFiles)
{
    TempDir out;
    WriteFile(out.File("abc"), ToBytes("something much longer than three bytes"));
    const RunResult x = RunArchiver(out, "x " + dir.File("x.sar"));
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(Text(x.out), "abc\nempty\nb.c\n");
    EXPECT_EQ(ReadFile(out.File("abc")), ToBytes("abc"));
    EXPECT_TRUE(FileExists(out.File("empty")));
    EXPECT_EQ(ReadFile(out.File("empty")), Bytes{});
    EXPECT_EQ(ReadFile(out.File("b.c")), ToBytes("hello world\n"));
}

TEST(ArchiverAdd, SkipMessagesFollowTheEchoedName)
{
    TempDir dir;
    mkdir(dir.File("sub").c_str(), 0755);
    WriteFile(dir.File("f"), ToBytes("f"));
    const RunResult r = RunArchiver(dir, "-a store c x.sar nothere sub f");
    EXPECT_EQ(r.status, 1) << r.err;  // the run goes on after a skip, and fails
    EXPECT_EQ(Text(r.out), "nothere\ncouldn't open file \"nothere\", skippingsub\n"
                           "not a plain file \"sub\", skippingf\n");
    EXPECT_EQ(Text(RunArchiver(dir, "t x.sar").out), "f\n");
}

TEST(ArchiverErrors, ArchivesThatCannotBeReadOrWritten)
{
    TempDir dir;
    WriteFile(dir.File("plain"), ToBytes("not an archive"));
    WriteFile(dir.File("empty"), {});
    WriteFile(dir.File("f"), ToBytes("f"));
    for (const char* command : {"d", "l", "t", "x"}) {
        for (const char* file : {"plain", "empty"}) {
            const RunResult r = RunArchiver(dir, std::string(command) + " " + file);
            EXPECT_EQ(r.status, 1) << command << " " << file;
            EXPECT_EQ(r.err, std::string("missing or corrupt archive \"") + file + "\"") << command;
            EXPECT_EQ(Text(r.out), "") << command;
        }
        const RunResult r = RunArchiver(dir, std::string(command) + " nothere");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "FATAL ERROR : Couldn't open file \"nothere\" for reading !!!\n") << command;
    }
    const RunResult a = RunArchiver(dir, "-a store a nothere f");
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(a.err, "FATAL ERROR : Couldn't open file \"nothere\" for appending !!!\n");
    EXPECT_FALSE(FileExists(dir.File("nothere")));
    const RunResult c = RunArchiver(dir, "-a store c nodir/x.sar f");
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, "FATAL ERROR : Couldn't open file \"nodir/x.sar\" for writing !!!\n");
    // A member that cannot be written is an error, and the run goes on.
    const RunResult x = RunArchiver(dir, "-a store c x.sar f && mkdir f.d && mv f f.d/f && mkdir f && " +
                                             Archiver() + " x x.sar");
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(x.err, "ERROR : Couldn't write file \"f\" (Is a directory), not extracted !\n");
}

// Asking for a guess records the distance chosen (always 0), and the level-2
// figures of the methods do not show while reading: reading a coded member
// puts the settings back to their defaults.
TEST(ArchiverSettings, GuessedDeltaAndQuietReading)
{
    const Bytes data = ReadDataFile("grammar.lsp");
    for (const int id : AllMethods()) {
        TempDir dir;
        WriteFile(dir.File("g"), data);
        WriteFile(dir.File("h"), RandomBytes(777, 3));
        ASSERT_EQ(RunArchiver(dir, MethodOption(id) + " -t c x.sar g h").status, 0) << AlgoName(id);
        const RunResult l = RunArchiver(dir, "l x.sar");
        EXPECT_NE(Text(l.out).find(std::string(AlgoName(id)) + std::string(6 - strlen(AlgoName(id)), ' ') + "0 "),
                  std::string::npos)
            << Text(l.out);
        const RunResult t = RunArchiver(dir, "-v 2 t x.sar");
        EXPECT_EQ(t.status, 0) << t.err;
        EXPECT_EQ(t.err, "Sorvanne Archiver (beta)\n") << AlgoName(id);
        TempDir out;
        ASSERT_EQ(RunArchiver(out, "x " + dir.File("x.sar")).status, 0);
        EXPECT_EQ(ReadFile(out.File("g")), data);
    }
}

}  // namespace
