// SPDX-License-Identifier: MIT
// The archiver's command line and commands, run as a process: exact output
// on each channel and the exit statuses.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "archiver_util.h"

namespace {

// Runs the archiver as a separate process inside temporary directories and compares its exit
// status, both output channels and the resulting files with expected text and bytes. Some tests
// start from a fixture that packs three small stored files into x.sar; others build their own
// archive, a few from hand-made headers. Arguments travel as one shell command string, so
// wildcards are quoted, and redirections or chained commands can be part of it. Within a test the
// runs build on one another: later checks often read the archive or files an earlier run left
// behind, so their order matters.
const std::string kHeading = "  Size   Crunched Algo  D Ratio  BPB    CRC          Name      \n";
// Heading and rule both carry their own newline. The rule is printed twice when members are
// listed, under the heading and again before the summary, but only once when nothing matched.
const std::string kRule = "-------- -------- ----- - ----- ----- -------- ----------------\n";

// A directory with three small files stored in x.sar.
class SmallArchive : public ::testing::Test {
protected:
    // The members go in as abc, empty, b.c, which is not alphabetical, so a test can tell archive
    // order from sorted order. Their sizes of 3, 0 and 12 bytes are what the listing tests add up
    // to 15.
    void SetUp() override
    {
        WriteFile(dir.File("abc"), ToBytes("abc"));
        WriteFile(dir.File("empty"), {});
        WriteFile(dir.File("b.c"), ToBytes("hello world\n"));
        const RunResult r = RunArchiver(dir, "-a store c x.sar abc empty b.c");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against an
        // archive that was never made.
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // GoogleTest builds a new fixture object for each test, so changes made to this directory in
    // one test don't reach the next.
    TempDir dir;
};

// A slip on the command line, or a pattern that matches nothing: status 1,
// a line that says why, and every file as it was.
TEST_F(SmallArchive, MistakesEndWithStatusOneAndChangeNothing)
{
    // The file exists so that rows such as "-t 256 c y.sar f" can fail only because of the option,
    // not because the input is missing.
    WriteFile(dir.File("f"), ToBytes("f"));
    struct Case {
        std::string args;
        // The text is searched for, not matched whole, so a row must use ^ and $ where nothing
        // else may be printed. Literal brackets, bars and question marks need escaping.
        std::string message;  // what standard error holds (a regular expression)
    };
    // The leading newline ties the usage text to the end of the message before it. The .* stands
    // for the program's path and can't run over a line end, as a dot doesn't match a newline here.
    const std::string usage =
        "\nUsage: .* \\[<options>\\] <command> <archive> \\[<files>\\]\n"
        "       <command>   = \\(a\\)dd \\| \\(c\\)reate \\| \\(d\\)elete \\| \\(l\\)ist \\| \\(t\\)est \\| "
        "e\\(x\\)tract all\n";
    // Rows that extract must begin with exactly "x x.sar", because the loop below cuts them by
    // position. In "-vx" the bundled x is the unknown option, and in "-a --help" the second word
    // is taken as the value of -a, not as an option.
    const std::vector<Case> cases = {
        {"", "no command" + usage},
        {"-v", "no command" + usage},
        {"-t 3 -o 2", "no command" + usage},
        {"l", "no archive" + usage},
        {"-x l x.sar", "unknown option \"-x\"" + usage},
        {"-vx l x.sar", "unknown option \"-x\"" + usage},
        {"--helpx l x.sar", "unknown option \"--helpx\"" + usage},
        {"--HELP l x.sar", "unknown option \"--HELP\"" + usage},
        {"-h l x.sar", "unknown option \"-h\"" + usage},
        {"- l x.sar", "unknown command \"-\"" + usage},
        {"ll x.sar", "unknown command \"ll\"" + usage},
        {"q x.sar", "unknown command \"q\"" + usage},
        {"c x.sar", "no file to add" + usage},
        {"A x.sar", "no file to add" + usage},
        {"-a zip c y.sar f", "unknown method \"zip\" \\(store, lzh, bwt or ppm\\)" + usage},
        {"-a --help l x.sar", "unknown method \"--help\""},
        {"c y.sar f -a", "option -a needs a value" + usage},
        {"-t 256 c y.sar f", "option -t takes 0 to 255, not 256" + usage},
        {"-o 5x c y.sar f", "option -o needs a whole number, not \"5x\"" + usage},
        {"-m 0x10 c y.sar f", "option -m needs a whole number with an optional K, M or G, not \"0x10\"" + usage},
        {"c y.sar f -C", "option -C needs a value" + usage},
        {"-C nowhere x x.sar", "couldn't enter the directory \"nowhere\" \\(No such file or directory\\)\n$"},
        {"x x.sar typo", "^ERROR : No member matches \"typo\" !\n$"},
        {"x x.sar abc typo", "^ERROR : No member matches \"typo\" !\n$"},
        {"t x.sar 'typ?' abc", "^ERROR : No member matches \"typ\\?\" !\n$"},
        {"p x.sar typo", "^ERROR : No member matches \"typo\" !\n$"},
        {"d x.sar typo", "^ERROR : No member matches \"typo\" !\n$"},
        {"l x.sar typo", "^ERROR : No member matches \"typo\" !\n$"},
    };
    mkdir(dir.File("out").c_str(), 0755);  // where x writes, so that abc is new there
    // Taken once, after f and out exist, so that only the archiver's own changes can show up. A
    // row that left something behind would make the later rows fail as well.
    const auto before = Snapshot(dir.Path());
    for (const Case& c : cases) {
        // Sends extraction into out. "x x.sar" is seven characters, so "x x.sar abc typo" becomes
        // "-C out x ", the full path of x.sar, then " abc typo". Calling rfind with position 0
        // tests for a prefix.
        const std::string args = c.args.rfind("x ", 0) == 0
            ? "-C out " + c.args.substr(0, 2) + dir.File("x.sar") + c.args.substr(7)
            : c.args;
        const RunResult r = RunArchiver(dir, args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_TRUE(std::regex_search(r.err, std::regex(c.message))) << args << "\n" << r.err;
        // This looks at the row as written, not the rewritten command. One unmatched pattern fails
        // the run but doesn't hold back the members that did match, so out/abc has to be removed
        // before the snapshot is compared.
        if (c.args.rfind("x x.sar abc", 0) == 0) {
            EXPECT_EQ(ReadFile(dir.File("out/abc")), ToBytes("abc"));  // what matched is extracted
            std::remove(dir.File("out/abc").c_str());
        }
        EXPECT_EQ(Snapshot(dir.Path()), before) << args;
    }
    // The assignment has to stand before the program name for the shell to put it in the
    // environment, hence RunCommand with the program spelled out. A malformed limit stops even a
    // plain listing.
    const RunResult r = RunCommand(dir, "SORVANNE_MEMORY_LIMIT=10abc " + Archiver() + " l x.sar");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              Archiver() +
                  ": SORVANNE_MEMORY_LIMIT needs a whole number with an optional K, M or G, not "
                  "\"10abc\"\n");
}

// The command lines that work, written in the ways getopt allows: options
// anywhere, bundled, long; "--" before a name that begins with a dash.
TEST_F(SmallArchive, OptionsWrittenAnyWayMeanTheSame)
{
    WriteFile(dir.File("-dash"), ToBytes("dash"));
    // The first command is the form under test and the second is the plain spelling; both must
    // produce the same archive bytes.
    struct Case {
        std::string args;
        std::string like;
    };
    // In "-gastore" the g takes no value, so a follows it and takes the rest, "store", as its
    // value. A memory size of 64M and a bare 64 must give the same archive. The "-- -dash" row has
    // to stay last, because the check after the loop reads the y.sar it leaves.
    const std::vector<Case> cases = {
        {"c y.sar abc -a store", "-a store c y.sar abc"},
        {"--method=store c y.sar abc", "-a store c y.sar abc"},
        {"-gastore c y.sar abc", "-g -a store c y.sar abc"},
        {"--merge --method store c y.sar abc", "-g -a store c y.sar abc"},
        {"-a ppm -o5 c y.sar b.c", "-a ppm -o 5 c y.sar b.c"},
        {"c y.sar b.c --order=5 --method=ppm", "-a ppm -o 5 c y.sar b.c"},
        {"-t2 c y.sar b.c", "-t 2 c y.sar b.c"},
        {"c y.sar b.c --delta=2", "-t 2 c y.sar b.c"},
        {"-T2 --memory=64M c y.sar b.c", "-T 2 -m 64 c y.sar b.c"},
        {"-a store c y.sar -- -dash", "-a store c y.sar ./-dash"},
    };
    for (const Case& c : cases) {
        // Removing y.sar before both runs ensures that the bytes read back come from the run just
        // made and not from an earlier row.
        std::remove(dir.File("y.sar").c_str());
        ASSERT_EQ(RunArchiver(dir, c.like).status, 0) << c.like;
        const Bytes expected = ReadFile(dir.File("y.sar"));
        std::remove(dir.File("y.sar").c_str());
        const RunResult r = RunArchiver(dir, c.args);
        EXPECT_EQ(r.status, 0) << c.args << "\n" << r.err;
        EXPECT_EQ(r.err, "") << c.args;
        // The name as given is the stored name: only "./-dash" differs.
        if (c.args.find("-dash") == std::string::npos) {
            EXPECT_EQ(ReadFile(dir.File("y.sar")), expected) << c.args;
        }
    }
    // y.sar is still the one from the last row. The name is stored as "-dash", and the "--" before
    // it doesn't become a member.
    EXPECT_EQ(Text(RunArchiver(dir, "t y.sar").out), "-dash\n");
    // Patterns after the options, and options after the patterns.
    EXPECT_EQ(Text(RunArchiver(dir, "l x.sar abc --no-progress").out), Text(RunArchiver(dir, "l x.sar abc").out));
}

// The level after -v is optional: in "-v l x.sar" the l is still the command, while in "-v 1 l
// x.sar" the 1 is taken as the level.
TEST(ArchiverCommandLine, BannerOnlyWithVerbose)
{
    TempDir dir;
    // The magic alone is a valid archive without members, so the commands succeed and there is no
    // member to cause other messages.
    WriteFile(dir.File("x.sar"), Magic());
    EXPECT_EQ(RunArchiver(dir, "l x.sar").err, "");
    for (const char* args : {"-v l x.sar", "-v 1 l x.sar", "-v 3 l x.sar", "-v3 l x.sar", "l x.sar --verbose=2"}) {
        const RunResult r = RunArchiver(dir, args);
        EXPECT_EQ(r.status, 0) << args;
        // The version comes from a macro that joins the neighbouring string literals at compile
        // time, so the expected banner follows the project's version without an edit here.
        EXPECT_EQ(r.err, "Sorvanne Archiver " PROJECT_VERSION_TEXT "\n") << args;
    }
}

TEST(ArchiverCommandLine, MethodNamesInAnyCaseAndCommandLettersInUpperCase)
{
    TempDir dir;
    WriteFile(dir.File("f"), ToBytes("data"));
    ASSERT_EQ(RunArchiver(dir, "-a StOrE C x.sar f").status, 0);
    // Adding a name that is already there appends a second member instead of replacing the first.
    // That is why the count below is 2 and the later commands print f twice.
    EXPECT_EQ(RunArchiver(dir, "-a store A x.sar f").status, 0);
    const RunResult l = RunArchiver(dir, "L x.sar");
    // The listing shows its own upper-case spelling of the method, however the option was written.
    EXPECT_NE(Text(l.out).find("STORE 0"), std::string::npos);
    EXPECT_NE(Text(l.out).find("2 file(s)"), std::string::npos);
    EXPECT_EQ(Text(RunArchiver(dir, "T x.sar").out), "f\nf\n");
    TempDir out;
    // Both members are written to the same f, the second over the first; as their contents are
    // equal, the result is the same.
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
    // The mean row averages the members: 15 / 3 = 5 bytes and (8 + 0 + 8) / 3 = 5.333 bits per
    // byte. The total row works on the sums, 15 * 8 / 15 = 8. The empty member pulls down the mean
    // but not the total, and its checksum prints as 1, not 0.
    EXPECT_EQ(Text(r.out), kHeading + kRule +
                               "       3        3 STORE 0  0.0% 8.000 024D0127 abc\n"
                               "       0        0 STORE 0  0.0% 0.000 00000001 empty\n"
                               "      12       12 STORE 0  0.0% 8.000 1E720467 b.c\n" +
                               kRule +
                               "       5        5 ----- -  0.0% 5.333 -------- mean\n"
                               "      15       15 ----- -  0.0% 8.000 -------- total\n"
                               "3 file(s)\n");
}

// With a size of 0 each ratio would be a division by zero. The member, mean and total rows must
// all print zeros instead, and the summary is still shown because one member matched.
TEST_F(SmallArchive, ListingOfOnlyEmptyMembersHasZeroRatios)
{
    const RunResult r = RunArchiver(dir, "l x.sar empty");
    EXPECT_EQ(Text(r.out), kHeading + kRule + "       0        0 STORE 0  0.0% 0.000 00000001 empty\n" + kRule +
                               "       0        0 ----- -  0.0% 0.000 -------- mean\n"
                               "       0        0 ----- -  0.0% 0.000 -------- total\n"
                               "1 file(s)\n");
}

// The heading and the count still go to standard output, while the reason goes to standard error.
// The second rule and the mean and total rows are left out, so there is no average over zero
// members.
TEST_F(SmallArchive, ListingWithNoMatchHasNoSummary)
{
    const RunResult r = RunArchiver(dir, "l x.sar nothing");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Text(r.out), kHeading + kRule + "0 file(s)\n");
    EXPECT_EQ(r.err, "ERROR : No member matches \"nothing\" !\n");
}

// The ratio columns of a member that shrank, with the mean of the ratios
// next to the ratio of the sums.
TEST(ArchiverListing, RatiosOfCodedMembers)
{
    // The headers are made by hand, so sizes and checksum can be picked freely: a listing takes
    // its figures from the headers and doesn't decode the data.
    MemberFields a;
    a.Name = "a";
    a.FileSize = 1000;
    a.ArcSize = 250;
    a.Method = 3;
    a.Delta = 2;
    a.FileCRC = 0xABCDEF01;
    // Copying a keeps its checksum, so both rows show ABCDEF01; the fields that must differ are
    // set below.
    MemberFields b = a;
    b.Name = "b";
    b.FileSize = 3000;
    b.ArcSize = 1500;
    b.Method = 1;
    b.Delta = 0;
    TempDir dir;
    // The zero bytes stand in for coded data. Their counts must equal the ArcSize values, as a
    // listing fails when a member's data runs past the end of the archive.
    WriteFile(dir.File("x.sar"), Concat({Magic(), MemberHeader(a), Bytes(250), MemberHeader(b), Bytes(1500)}));
    const RunResult r = RunArchiver(dir, "l x.sar");
    // For a, 250 of 1000 bytes saves 75% at 250 * 8 / 1000 = 2 bits per byte; b saves 50% at 4.
    // The mean row averages those ratios, (75 + 50) / 2 = 62.5 and (2 + 4) / 2 = 3. The total row
    // divides the sums: 1750 of 4000 saves 56.25%, printed as 56.2, at 3.5 bits per byte.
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
    // The names are near misses of each other: "x.cc" continues past ".c", "ac" lacks the middle
    // character of "abc", and "sub/a.txt" has a slash for a star to cross.
    const std::vector<std::string> names = {"abc", "ac", "b.c", "sub/a.txt", "aXbXc", "x.cc"};
    std::string list;
    for (const std::string& name : names) {
        WriteFile(dir.File(name), ToBytes(name));
        list += " " + name;
    }
    ASSERT_EQ(RunArchiver(dir, "-a store c x.sar" + list).status, 0);
    // The inner quotes keep the shell from expanding the wildcards against the files in the
    // directory. A star may match nothing, so 'a**b*c' takes "abc", and it crosses slashes, so
    // '*.txt' takes "sub/a.txt". A plain 'ab' isn't a prefix search. "b.c" fits both patterns of
    // the last row but is printed once.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"'*.c'", "b.c\n"},
        {"'a?c'", "abc\n"},
        {"'*.txt'", "sub/a.txt\n"},
        {"'*'", "abc\nac\nb.c\nsub/a.txt\naXbXc\nx.cc\n"},
        {"'a*c'", "abc\nac\naXbXc\n"},
        {"'a**b*c'", "abc\naXbXc\n"},
        {"'*X*X*'", "aXbXc\n"},
        {"'?'", ""},  // matches nothing: status 1
        {"'ab'", ""},
        {"ac abc", "abc\nac\n"},  // archive order, not pattern order
        {"'*.c' '*c'", "abc\nac\nb.c\naXbXc\nx.cc\n"},
    };
    for (const auto& [patterns, expected] : cases) {
        const RunResult t = RunArchiver(dir, "t x.sar " + patterns);
        EXPECT_EQ(t.status, expected.empty() ? 1 : 0) << patterns;
        EXPECT_EQ(Text(t.out), expected) << patterns;
    }
}

// The dot in '*.c' is an ordinary character, so "ac" must not match. Each file holds its own name,
// so contents written to the wrong file would show.
TEST(ArchiverPatterns, ExtractStarDotCWritesOnlyThoseMembers)
{
    TempDir dir;
    for (const char* name : {"a.c", "a.h", "ac", "b.c"})
        WriteFile(dir.File(name), ToBytes(name));
    ASSERT_EQ(RunArchiver(dir, "-a store c x.sar a.c a.h ac b.c").status, 0);
    // Extracting into a fresh directory matters, because the originals in dir would make the
    // existence checks below meaningless.
    TempDir out;
    const RunResult x = RunArchiver(out, "x " + dir.File("x.sar") + " '*.c'");
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(Text(x.out), "a.c\nb.c\n");
    EXPECT_EQ(ReadFile(out.File("a.c")), ToBytes("a.c"));
    EXPECT_EQ(ReadFile(out.File("b.c")), ToBytes("b.c"));
    EXPECT_FALSE(FileExists(out.File("a.h")));
    EXPECT_FALSE(FileExists(out.File("ac")));
}

// No pattern means all members. The archive file itself stays, as a valid empty archive, and no
// x.sar.tmp may remain next to it.
TEST_F(SmallArchive, DeleteWithoutPatternsLeavesOnlyTheMagic)
{
    const RunResult r = RunArchiver(dir, "d x.sar");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Text(r.out), "abc\nempty\nb.c\n");
    EXPECT_EQ(ReadFile(dir.File("x.sar")), Magic());
    EXPECT_FALSE(FileExists(dir.File("x.sar.tmp")));
}

// A pattern that matches nothing fails the run (as tar's names do), and
// changes nothing it did not match.
TEST_F(SmallArchive, DeleteMatchingNothingLeavesTheSameBytes)
{
    const Bytes before = ReadFile(dir.File("x.sar"));
    RunResult r = RunArchiver(dir, "d x.sar nothing");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR : No member matches \"nothing\" !\n");
    EXPECT_EQ(Text(r.out), "");
    EXPECT_EQ(ReadFile(dir.File("x.sar")), before);
    // A mixed request is carried out in part: "empty" is deleted although "nothing" matched no
    // member, and the status is still 1.
    r = RunArchiver(dir, "d x.sar nothing empty");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR : No member matches \"nothing\" !\n");
    EXPECT_EQ(Text(r.out), "empty\n");
    EXPECT_EQ(Text(RunArchiver(dir, "t x.sar").out), "abc\nb.c\n");
}

TEST_F(SmallArchive, DeleteKeepsOtherMembersByteForByte)
{
    const RunResult r = RunArchiver(dir, "d x.sar empty");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Text(r.out), "empty\n");
    // The reference archive is built directly from the two files that remain. Comparing whole
    // files means that a deletion must not recode or reorder what it keeps.
    ASSERT_EQ(RunArchiver(dir, "-a store c y.sar abc b.c").status, 0);
    EXPECT_EQ(ReadFile(dir.File("x.sar")), ReadFile(dir.File("y.sar")));
}

TEST_F(SmallArchive, AddAppendsAndCreateReplaces)
{
    WriteFile(dir.File("more"), ToBytes("more"));
    // Here abc is already a member, so the archive ends up holding it twice. Building y.sar in one
    // go with the same five names shows that appending gives the same bytes as creating.
    const RunResult a = RunArchiver(dir, "-a store a x.sar more abc");
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(Text(a.out), "more\nabc\n");
    ASSERT_EQ(RunArchiver(dir, "-a store c y.sar abc empty b.c more abc").status, 0);
    EXPECT_EQ(ReadFile(dir.File("x.sar")), ReadFile(dir.File("y.sar")));

    // Creating over an existing archive drops its old members; had it appended, the names printed
    // below would include them.
    ASSERT_EQ(RunArchiver(dir, "-a store c x.sar more").status, 0);
    EXPECT_EQ(Text(RunArchiver(dir, "t x.sar").out), "more\n");
}

TEST_F(SmallArchive, ExtractReplacesExistingFiles)
{
    TempDir out;
    // The old content is longer than the member on purpose: overwriting without cutting the file
    // to length would leave its tail behind "abc".
    WriteFile(out.File("abc"), ToBytes("something much longer than three bytes"));
    const RunResult x = RunArchiver(out, "x " + dir.File("x.sar"));
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(Text(x.out), "abc\nempty\nb.c\n");
    EXPECT_EQ(ReadFile(out.File("abc")), ToBytes("abc"));
    // A member without data must still produce a file, so its existence is checked apart from its
    // content.
    EXPECT_TRUE(FileExists(out.File("empty")));
    EXPECT_EQ(ReadFile(out.File("empty")), Bytes{});
    EXPECT_EQ(ReadFile(out.File("b.c")), ToBytes("hello world\n"));
}

// The skip messages go to the standard error stream, a line each; on a
// terminal they follow the echoed name.
TEST(ArchiverAdd, SkipMessagesFollowTheEchoedName)
{
    TempDir dir;
    mkdir(dir.File("sub").c_str(), 0755);
    WriteFile(dir.File("f"), ToBytes("f"));
    const RunResult r = RunArchiver(dir, "-a store c x.sar nothere sub f");
    EXPECT_EQ(r.status, 1) << r.err;  // the run goes on after a skip, and fails
    EXPECT_EQ(Text(r.out), "nothere\nsub\nf\n");
    EXPECT_EQ(r.err, "couldn't open file \"nothere\", skipping\nnot a plain file \"sub\", skipping\n");
    // With both channels sent to one place, the text shows the order in which they were really
    // written. A name still held in a buffer when its message goes out would appear after it and
    // fail this check.
    const RunResult both = RunArchiver(dir, "-a store c y.sar nothere sub f 2>&1");
    EXPECT_EQ(Text(both.out),
              "nothere\ncouldn't open file \"nothere\", skipping\nsub\n"
              "not a plain file \"sub\", skipping\nf\n");
    EXPECT_EQ(Text(RunArchiver(dir, "t x.sar").out), "f\n");
}

TEST(ArchiverErrors, ArchivesThatCannotBeReadOrWritten)
{
    TempDir dir;
    WriteFile(dir.File("plain"), ToBytes("not an archive"));
    WriteFile(dir.File("empty"), {});
    WriteFile(dir.File("f"), ToBytes("f"));
    for (const char* command : {"d", "l", "t", "x"}) {
        // One file has the wrong first bytes and the other has none at all; both must be reported
        // as a corrupt archive, unlike a missing file, which fails on opening.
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
    // Adding needs an existing archive, so a mistyped name must not leave a new file behind.
    EXPECT_FALSE(FileExists(dir.File("nothere")));
    const RunResult c = RunArchiver(dir, "-a store c nodir/x.sar f");
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, "FATAL ERROR : Couldn't open file \"nodir/x.sar\" for writing !!!\n");
    // A member that cannot be written is an error, and the run goes on.
    const RunResult x = RunArchiver(dir, "-a store c x.sar f && mkdir f.d && mv f f.d/f && mkdir f && " +
                                             Archiver() + " x x.sar");
    // The chain packs f while it is a plain file, then puts a directory in its place, so the
    // extraction at its end can't write the member. Status and message are those of that last
    // command.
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
        // With no number after it, -t asks for the guess, and the c that follows is still read as
        // the command.
        ASSERT_EQ(RunArchiver(dir, MethodOption(id) + " -t c x.sar g h").status, 0) << MethodName(id);
        const RunResult l = RunArchiver(dir, "l x.sar");
        // The method column is padded to five characters and followed by a space, so "PPM" is
        // searched for as "PPM   0 " and "STORE" as "STORE 0 ". The 0 is the recorded distance.
        EXPECT_NE(Text(l.out).find(std::string(MethodName(id)) + std::string(6 - strlen(MethodName(id)), ' ') + "0 "),
                  std::string::npos)
            << Text(l.out);
        const RunResult t = RunArchiver(dir, "-v 2 t x.sar");
        EXPECT_EQ(t.status, 0) << t.err;
        EXPECT_EQ(t.err, "Sorvanne Archiver " PROJECT_VERSION_TEXT "\n") << MethodName(id);
        TempDir out;
        ASSERT_EQ(RunArchiver(out, "x " + dir.File("x.sar")).status, 0);
        EXPECT_EQ(ReadFile(out.File("g")), data);
    }
}

}  // namespace

// p writes the checked bytes of the members to the standard output, in the
// archive's order and nothing else there; a member that fails its check
// ends the run before any of its bytes.
TEST_F(SmallArchive, PrintWritesTheMembersToStandardOutput)
{
    RunResult r = RunArchiver(dir, "p x.sar");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The contents follow each other with no names or separators, and the empty member adds
    // nothing.
    EXPECT_EQ(Text(r.out), "abchello world\n");
    r = RunArchiver(dir, "P x.sar b.c 'a*'");
    EXPECT_EQ(Text(r.out), "abchello world\n");
    // Adding appends, so the old size of the archive is the offset at which the new member's
    // header begins.
    const size_t start = ReadFile(dir.File("x.sar")).size();
    ASSERT_EQ(RunArchiver(dir, "-a ppm a x.sar b.c").status, 0);
    Bytes damaged = ReadFile(dir.File("x.sar"));
    // The header takes 22 bytes plus the three of the name "b.c", so the last 3 reaches the fourth
    // byte of the coded data. Flipping a bit there leaves the header intact and damages only the
    // content.
    damaged.at(start + 22 + 3 + 3) ^= 0x20;  // in the PPM member's data
    WriteFile(dir.File("x.sar"), damaged);
    r = RunArchiver(dir, "p x.sar");
    EXPECT_EQ(r.status, 1);
    // The three good members before the damaged one are printed in full. The second "b.c" must add
    // nothing, which shows that its check comes before its output.
    EXPECT_EQ(Text(r.out), "abchello world\n");
    EXPECT_EQ(r.err.rfind("FATAL ERROR : ", 0), 0u) << r.err;
    if (FileExists("/dev/full")) {
        // On Linux, /dev/full accepts being opened but fails each write with "No space left on
        // device", which gives a repeatable write error.
        r = RunArchiver(dir, "p x.sar b.c > /dev/full");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "FATAL ERROR : Couldn't write to the standard output (No space left on device) !!!\n");
    }
}

// A listing, a test's or an extraction's names that cannot be written fail
// the run.
TEST_F(SmallArchive, OutputThatCannotBeWrittenFailsTheRun)
{
    if (!FileExists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    // Extraction gets a directory of its own, so its member files can be written normally and only
    // the printed names hit the full device.
    TempDir out;
    for (const std::string& command :
         {std::string("l x.sar"), std::string("t x.sar"), "-C " + out.Path() + " x x.sar"}) {
        const RunResult r = RunArchiver(dir, command + " > /dev/full");
        EXPECT_EQ(r.status, 1) << command;
        // These commands report an ERROR with one exclamation mark, whereas p, whose output is the
        // data itself, ends with a FATAL ERROR for the same failure.
        EXPECT_EQ(r.err, "ERROR : Couldn't write to the standard output (No space left on device) !\n") << command;
    }
}

// l of an archive whose last member's data runs past its end fails, as t
// does, after listing what it has.
TEST_F(SmallArchive, ListingACutMemberFails)
{
    Bytes cut = ReadFile(dir.File("x.sar"));
    // b.c is the last member and holds 12 bytes, so 7 remain and its header is untouched. That is
    // why its row and the full count of 3 can still be listed.
    cut.resize(cut.size() - 5);  // into b.c's data
    WriteFile(dir.File("x.sar"), cut);
    RunResult r = RunArchiver(dir, "l x.sar");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR : The data of \"b.c\" runs past the end of the archive !\n");
    EXPECT_NE(Text(r.out).find(" b.c\n"), std::string::npos);
    EXPECT_NE(Text(r.out).find("3 file(s)\n"), std::string::npos);
    r = RunArchiver(dir, "l x.sar abc");
    EXPECT_EQ(r.status, 0) << "a member not listed is not looked at";
    EXPECT_EQ(RunArchiver(dir, "t x.sar").status, 1);
}

// -C: the files added and extracted are the directory's; the archive is
// where the command line named it from.
TEST_F(SmallArchive, DirectoryOptionMovesTheFilesNotTheArchive)
{
    mkdir(dir.File("src").c_str(), 0755);
    mkdir(dir.File("dst").c_str(), 0755);
    WriteFile(dir.File("src/n.txt"), ToBytes("notes"));
    RunResult r = RunArchiver(dir, "-a store -C src c y.sar n.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Text(r.out), "n.txt\n");
    EXPECT_TRUE(FileExists(dir.File("y.sar")));
    // The option counts for the whole command even after a file name: abc is looked up in src,
    // where it doesn't exist, although dir has one.
    r = RunArchiver(dir, "-a store a y.sar abc --directory=src n.txt");
    EXPECT_EQ(r.status, 1) << "abc is not in src";
    r = RunArchiver(dir, "x y.sar --directory dst");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.File("dst/n.txt")), ToBytes("notes"));
    EXPECT_FALSE(FileExists(dir.File("n.txt")));
    // The second directory is entered from the first, so src followed by ../dst ends in dst. Taken
    // from the starting directory, ../dst would lie outside dir. x.sar is still found from where
    // the command began.
    r = RunArchiver(dir, "-C src -C ../dst x x.sar abc");  // as tar: each is taken from the last
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(FileExists(dir.File("dst/abc")));
}
