// SPDX-License-Identifier: MIT
// The cruncher's command line, messages and exit statuses, and the reader's
// handling of damaged streams, run as a process.

#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <tuple>

#include "test_util.h"

namespace {

// Runs the cruncher as a process of its own in a temporary folder and compares its exit status,
// its two output streams and the files it leaves with what is expected. Two tests share the
// UserFiles fixture and walk tables of command lines: one of lines that must be refused, one of
// lines that must equal another spelling. The other tests make their own folder and inputs, crunch
// them or build a stream by hand, sometimes damage or cut it, and decrunch it. Within a test,
// later runs read files that earlier ones wrote, so their order matters.
const Bytes kAbcStream = {0x53, 0x43, 0x72, 0x30, 0x80, 0x00, 0x00, 0xC0, 0x61, 0x62,
                          0x63, 0x02, 0x4D, 0x01, 0x27, 0x00};

// A folder of the files a user has at hand: texts, crunched streams (one
// damaged), a log named like a number, an output of an earlier run, a link
// that leads nowhere and a file whose name begins with a dash.
class UserFiles : public ::testing::Test {
protected:
    // The texts come first because the crunching runs read them, and a.scr must exist before a
    // damaged copy of it can be made. An ASSERT that fails here keeps the test body from running
    // on an incomplete folder.
    void SetUp() override
    {
        WriteFile(dir.File("a.txt"), ToBytes("the original text\n"));
        WriteFile(dir.File("b.txt"), ToBytes("another text\n"));
        WriteFile(dir.File("in.txt"), ToBytes("input to crunch\n"));
        WriteFile(dir.File("2024.log"), ToBytes("a log of the year\n"));
        WriteFile(dir.File("-dash.txt"), ToBytes("dash\n"));
        ASSERT_EQ(RunCommand(dir, Cruncher() + " a.txt a.scr").status, 0);
        ASSERT_EQ(RunCommand(dir, Cruncher() + " b.txt prev.scr").status, 0);
        ASSERT_EQ(RunCommand(dir, Cruncher() + " in.txt v.scr").status, 0);
        Bytes bad = ReadFile(dir.File("a.scr"));
        // A single bit changes, so the header still marks a crunched stream while the stored
        // checksum no longer agrees with the data. The case "-t bad.scr" relies on the first,
        // "--test bad.scr" on the second.
        bad[bad.size() - 2] ^= 0x40;  // in the checksum
        WriteFile(dir.File("bad.scr"), bad);
        // The link itself exists although its target does not. A check that follows links would
        // take the name for a free one; the case "in.txt dangling" expects a refusal.
        ASSERT_EQ(symlink("nowhere", dir.File("dangling").c_str()), 0);
    }
    // googletest builds a new fixture object, and with it a new folder, for each test, so b.txt
    // being replaced in one test does not reach the other.
    TempDir dir;
};

// What a slip on the command line does: status 1, a line that says why,
// and every file as it was. The first five are the mistakes a user of
// gzip, xz or zstd makes first (before, each cost a file or claimed a test
// it never made).
TEST_F(UserFiles, MistakesEndWithStatusOneAndChangeNothing)
{
    struct Case {
        std::string args;
        // Searched for anywhere in the text, so a pattern without ^ also accepts a prefix such as
        // the program's name before the message.
        std::string message;  // what standard error holds (a regular expression)
    };
    // Begins with the line break that ends the message, so a case using it also demands that the
    // usage line follows directly. The square brackets are escaped because they are meant
    // literally.
    const std::string usage = "\nUsage: .* \\[<options>\\] \\[<source> \\[<destination>\\]\\]\n";
    // The numbers probe the edges: 16, 8, 4 and 513 are each one past the largest value allowed,
    // and the twenty nines must be reported as typed, not wrapped to some smaller number. For -t
    // and -v a separate word that is no number is a file name, so "-t bad.scr" names a source;
    // attached text, as in "-t2x", can only be a value and is refused.
    const std::vector<Case> cases = {
        {"--decompres a.scr a.txt", "unknown option \"--decompres\"" + usage},
        {"-o prev.scr in.txt", "option -o needs a whole number, not \"prev.scr\"" + usage},
        {"a.txt b.txt", "\"b.txt\" exists; use -f to replace it\n$"},
        {"-v 2024.log v.scr", "\"v.scr\" exists; use -f to replace it\n$"},
        {"-t bad.scr > /dev/null",
         "\"bad.scr\" is a crunched stream already; use -d to restore it, --test to check "
         "it, or -f to crunch it again\n$"},
        {"--decompress a.scr a.txt", "\"a.txt\" exists; use -f"},
        {"-d a.scr a.txt", "\"a.txt\" exists; use -f"},
        {"in.txt dangling", "\"dangling\" exists; use -f"},
        {"a.scr out", "\"a.scr\" is a crunched stream already"},
        {"a.txt b.txt in.txt", "a name too many: \"in.txt\" \\(a source and a destination at most\\)" + usage},
        {"-c a.txt out", "option -c writes to the standard output, not to \"out\"" + usage},
        {"-x a.txt out", "unknown option \"-x\"" + usage},
        {"-dx a.scr out", "unknown option \"-x\"" + usage},
        {"--merge=1 a.txt out", "option --merge takes no value" + usage},
        {"--Decompress a.scr out", "unknown option \"--Decompress\"" + usage},
        {"-a zip a.txt out", "unknown method \"zip\" \\(store, lzh, bwt or ppm\\)" + usage},
        {"a.txt out -a", "option -a needs a value" + usage},
        {"-T a.txt out", "option -T needs a whole number, not \"a.txt\"" + usage},
        {"a.txt out -T", "option -T needs a value" + usage},
        {"-o5x a.txt out", "option -o needs a whole number, not \"5x\"" + usage},
        {"-o 16 a.txt out", "option -o takes 0 to 15, not 16" + usage},
        {"-o 99999999999999999999 a.txt out", "option -o takes 0 to 15, not 99999999999999999999" + usage},
        {"-t 8 a.txt out", "option -t takes 0 to 7, not 8" + usage},
        {"-t2x a.txt out", "option -t needs a whole number, not \"2x\"" + usage},
        {"--delta= a.txt out", "option --delta needs a whole number, not \"\"" + usage},
        {"-v 4 a.txt out", "option -v takes 0 to 3, not 4" + usage},
        {"-T 513 a.txt out", "option -T takes 0 to 512, not 513" + usage},
        {"-m 10abc a.txt out", "option -m needs a whole number with an optional K, M or G, not \"10abc\"" + usage},
        {"--memory=1e3 a.txt out",
         "option --memory needs a whole number with an optional K, M or G, not \"1e3\"" + usage},
        {"-m 99999999999G a.txt out", "option -m needs a whole number with an optional K, M or G"},
        {"--test bad.scr a.scr", "^ERROR : \"bad.scr\": Bad CRC \\(0x[0-9A-F]{8} exp 0x[0-9A-F]{8} found\\) !\n$"},
        {"--test a.txt", "^ERROR : \"a.txt\": Not an SCr file !\n$"},
        {"--test missing.scr",
         "^ERROR : Couldn't open file \"missing.scr\" for reading \\(No such file or "
         "directory\\) !\n$"},
        {"-d missing.scr out",
         "^FATAL ERROR : Couldn't open file \"missing.scr\" for reading \\(No such file or "
         "directory\\) !!!\n$"},
    };
    // One snapshot serves for all runs: a refused command must leave the folder as it was, so
    // nothing is reset between cases, and a change made by one case would fail the later ones too.
    const auto before = Snapshot(dir.Path());
    for (const Case& c : cases) {
        // The arguments go to a shell unquoted, so a case may hold several words and even a
        // redirection.
        const RunResult r = RunCommand(dir, Cruncher() + " " + c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_TRUE(std::regex_search(r.err, std::regex(c.message))) << c.args << "\n" << r.err;
        // Holds for -c as well: a refused run must not have started writing crunched data before
        // it found the mistake.
        EXPECT_EQ(r.out, Bytes{}) << c.args;
        EXPECT_EQ(Snapshot(dir.Path()), before) << c.args;
    }
    // The memory limit from the environment, checked as -m is.
    for (const char* value : {"0x10", "1e3", "10abc", "-1", "5 M"}) {
        // The single quotes keep "5 M" one value, and the assignment in front of the command sets
        // the variable for that run only.
        const RunResult r =
            RunCommand(dir, "SORVANNE_MEMORY_LIMIT='" + std::string(value) + "' " + Cruncher() + " a.txt out");
        EXPECT_EQ(r.status, 1) << value;
        EXPECT_NE(r.err.find("SORVANNE_MEMORY_LIMIT needs a whole number with an optional K, M or G, not \"" +
                             std::string(value) + "\"\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(Snapshot(dir.Path()), before) << value;
    }
}

// The command lines that work: each makes `out`, which must hold the
// crunched a.txt (or, restoring, a.txt itself), with nothing on standard
// error; the same bytes whichever way the options are written.
TEST_F(UserFiles, OptionsWrittenAnyWayMeanTheSame)
{
    struct Case {
        std::string args;
        // Run first, as the reference. Only the resulting files are compared, so a case proves
        // that two spellings agree, not that either result is right.
        std::string like;  // the same as this command line
    };
    // Cases that write to the standard output redirect it to `out`, so all of them can be compared
    // through the same file. The memory limits, the quiet options and -f are paired with a plain
    // "a.txt out", which means they must not alter a byte of the stream.
    const std::vector<Case> cases = {
        {"-dg a.scr out", "-d a.scr out"},
        {"a.scr out -d", "-d a.scr out"},
        {"--decompress a.scr out", "-d a.scr out"},
        {"-d - out < a.scr", "-d a.scr out"},
        {"-d -- a.scr out", "-d a.scr out"},
        {"-d a.scr - > out", "-d a.scr out"},
        {"-dc a.scr > out", "-d a.scr out"},
        {"--stdout -d a.scr > out", "-d a.scr out"},
        {"-gT2 a.txt out", "-g -T 2 a.txt out"},
        {"-gT 2 a.txt out", "-g -T 2 a.txt out"},
        {"--merge --threads=2 a.txt out", "-g -T 2 a.txt out"},
        {"--merge --threads 2 a.txt out", "-g -T 2 a.txt out"},
        {"-aPPM -o5 a.txt out", "-a ppm -o 5 a.txt out"},
        {"--method=ppm --order=5 a.txt out", "-a ppm -o 5 a.txt out"},
        {"a.txt out --method ppm -o 5", "-a ppm -o 5 a.txt out"},
        {"-t2 a.txt out", "-t 2 a.txt out"},
        {"--delta=2 a.txt out", "-t 2 a.txt out"},
        {"-t a.txt out", "-t 0 a.txt out"},  // a name is no distance
        {"--delta a.txt out", "-t 0 a.txt out"},
        {"-kq a.txt out", "a.txt out"},
        {"--keep --quiet --no-progress a.txt out", "a.txt out"},
        {"-m 64 a.txt out", "a.txt out"},
        {"-m 64M a.txt out", "a.txt out"},
        {"-m 65536k a.txt out", "a.txt out"},
        {"--memory=1G a.txt out", "a.txt out"},
        {"-m 0 a.txt out", "a.txt out"},
        {"-f a.txt out", "a.txt out"},
        {"-- -dash.txt out", "./-dash.txt out"},
        {"-v0 a.txt out", "a.txt out"},
        {"--verbose=0 a.txt out", "a.txt out"},
    };
    for (const Case& c : cases) {
        // Without -f an existing destination is refused, so `out` has to go before the reference
        // run and again before the run under test. On the first pass there is nothing to remove,
        // and the failure is ignored.
        std::remove(dir.File("out").c_str());
        RunResult r = RunCommand(dir, Cruncher() + " " + c.like);
        ASSERT_EQ(r.status, 0) << c.like << "\n" << r.err;
        // Read into memory now, because the second run writes to the same name.
        const Bytes expected = ReadFile(dir.File("out"));
        std::remove(dir.File("out").c_str());
        r = RunCommand(dir, Cruncher() + " " + c.args);
        EXPECT_EQ(r.status, 0) << c.args << "\n" << r.err;
        EXPECT_EQ(r.err, "") << c.args;
        EXPECT_EQ(ReadFile(dir.File("out")), expected) << c.args;
    }
    // -f replaces; the verbose level takes only a number.
    EXPECT_EQ(RunCommand(dir, Cruncher() + " -f -d a.scr b.txt").status, 0);
    // b.txt was the shorter of the two texts and held other words, so equality shows that its
    // content was replaced as a whole.
    EXPECT_EQ(ReadFile(dir.File("b.txt")), ReadFile(dir.File("a.txt")));
    // The name begins with digits on purpose: a parser that stopped at the first non-digit would
    // read it as level 2024. It has to be the source instead, with -v at its default level.
    const RunResult named = RunCommand(dir, Cruncher() + " -v 2024.log log.scr");
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.err,
              "Sorvanne Cruncher " PROJECT_VERSION_TEXT "\nCrunching 2024.log to log.scr using LZH algorithm\n");
    // With --test each name is a source, so the limit of one source and one destination, which
    // refuses a third name elsewhere, does not apply.
    EXPECT_EQ(RunCommand(dir, Cruncher() + " --test log.scr a.scr v.scr prev.scr").status, 0);
}

// A missing name and a "-" both stand for the standard streams, so the three spellings must behave
// alike. The fourth byte of the header is the digit of the method, 1 for LZH.
TEST(CruncherCli, DefaultsToLzhFromStandardInputToStandardOutput)
{
    TempDir dir;
    const Bytes input = RandomBytes(1000, 4, 3);
    WriteFile(dir.File("in"), input);
    for (const char* args : {"", " -", " -g - -"}) {
        const RunResult r = RunCommand(dir, Cruncher() + args, dir.File("in"));
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_EQ(r.err, "") << args;
        // Fatal on purpose: with a shorter output, begin() + 4 on the next line would run past the
        // end.
        ASSERT_GT(r.out.size(), 4u);
        EXPECT_EQ(Bytes(r.out.begin(), r.out.begin() + 4), ToBytes("SCr1")) << args;
    }
    // With -d the method, order and distance come from the stream.
    const RunResult crunched = RunCommand(dir, Cruncher() + " -a lzh -o 2 -t 3 in c");
    ASSERT_EQ(crunched.status, 0) << crunched.err;
    // Method, order and distance given here all contradict those used for crunching. If any of
    // them were obeyed while restoring, the output could not be relied on to equal the input.
    const RunResult r = RunCommand(dir, Cruncher() + " -d -a store -o 9 -g -t 1 c", dir.File("c"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, input);
}

// The input is 10 bytes longer than a block of 2097152, so there are two blocks and the level 2
// output must hold two "Delta = 0" lines. The bare -t is followed by another option and so has no
// value; -1 must not show up as a distance in either block.
TEST(CruncherCli, GuessedDistanceStandsForEveryBlock)
{
    TempDir dir;
    WriteFile(dir.File("in"), RandomBytes(2097152 + 10, 9, 4));
    const RunResult r = RunCommand(dir, Cruncher() + " -v 2 -t -a lzh in c");
    ASSERT_EQ(r.status, 0) << r.err;
    size_t count = 0;
    // The search resumes one character after the start of the last match, which cannot find the
    // same one again.
    for (size_t at = r.err.find("Delta = 0\n"); at != std::string::npos; at = r.err.find("Delta = 0\n", at + 1))
        count++;
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(r.err.find("Delta = -1"), std::string::npos);
}

// Level 1 prints the banner and one line naming source, destination and method; level 2 adds the
// length and checksum of the block. <stdin> and <stdout> stand in where no name was given.
TEST(CruncherCli, VerboseLines)
{
    TempDir dir;
    WriteFile(dir.File("abc"), ToBytes("abc"));
    RunResult r = RunCommand(dir, Cruncher() + " -v -a store abc");
    const std::string banner = "Sorvanne Cruncher " PROJECT_VERSION_TEXT "\n";
    EXPECT_EQ(r.err, banner + "Crunching abc to <stdout> using STORE algorithm\n");
    // The same layout that ReaderAcceptsWhatTheFormatAllows builds by hand: "SCr0", a 1 bit and
    // the 25-bit length 3 padded to 80 00 00 C0, the three letters, the checksum 02 4D 01 27, and
    // a 0 bit padded to 00.
    EXPECT_EQ(r.out, kAbcStream);
    r = RunCommand(dir, Cruncher() + " -v 2 -a store", dir.File("abc"));
    EXPECT_EQ(r.err, banner + "Crunching <stdin> to <stdout> using STORE algorithm\nN = 3\nCRC = 0x024D0127\n");
    WriteFile(dir.File("abc.scr"), kAbcStream);
    r = RunCommand(dir, Cruncher() + " -v 2 -d abc.scr abc.out");
    EXPECT_EQ(r.err, banner + "Decrunching abc.scr to abc.out\nN = 3\nCRC = 0x024D0127\n");
    EXPECT_EQ(ReadFile(dir.File("abc.out")), ToBytes("abc"));
    // Names are shown with control characters escaped, in every message.
    WriteFile(dir.File("x\033]0;t\a"), ToBytes("abc"));
    // The shell's printf makes the control characters from the octal escapes. The outer double
    // quotes keep the result one word, and the semicolon in it does not end the command.
    const std::string name = "\"$(printf 'x\\033]0;t\\007')\"";
    r = RunCommand(dir, Cruncher() + " -v -a store " + name + " x.scr");
    EXPECT_EQ(r.err, banner + "Crunching x\\x1B]0;t\\x07 to x.scr using STORE algorithm\n");
    // x.scr is only the source here. The name with control characters exists already, so the run
    // is refused and the escaped form appears in that message too.
    r = RunCommand(dir, Cruncher() + " -a store x.scr " + name);
    EXPECT_EQ(r.err, Cruncher() + ": \"x\\x1B]0;t\\x07\" exists; use -f to replace it\n");
    r = RunCommand(dir, Cruncher() + " -d \"$(printf '\\033[2Jno')\" out");
    EXPECT_EQ(r.err, "FATAL ERROR : Couldn't open file \"\\x1B[2Jno\" for reading (No such file or directory) !!!\n");
}

// The files c and d stay in the folder from one name to the next, hence -f on the runs that write
// them. The single quotes protect spaces in the path of the data file.
TEST(CruncherCli, StoreRoundTripsTheCorpusThroughFilesAndPipes)
{
    TempDir dir;
    for (const std::string& name : DataNames()) {
        const std::string in = DataFile(name);
        RunResult r = RunCommand(dir, Cruncher() + " -f -a store '" + in + "' c");
        ASSERT_EQ(r.status, 0) << r.err;
        r = RunCommand(dir, Cruncher() + " -f -d c d");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadFile(dir.File("d")), ReadFile(in)) << name;
        // A pipeline's status is that of its last command, so a failure on the crunching side
        // shows up in the comparison of the output rather than in the status.
        r = RunCommand(dir, Cruncher() + " -a store | " + Cruncher() + " -d", in);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, ReadFile(in)) << name;
    }
}

// 4194305 is 2 * 2097152 + 1, so the input gives two full blocks and a last one of a single byte,
// the smallest remainder there can be.
TEST(CruncherCli, LongInputsAreCutIntoBlocks)
{
    TempDir dir;
    Bytes input = RandomBytes(4194305, 3);
    WriteFile(dir.File("in"), input);
    RunResult r = RunCommand(dir, Cruncher() + " -a store -v 2 in c");
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("N = 2097152\nCRC"), std::string::npos);
    EXPECT_NE(r.err.find("N = 1\nCRC"), std::string::npos);
    // Four bytes of header; for each of three blocks four bytes for the start bit with the padded
    // length and four for the checksum; the data unchanged; one byte for the end bit. That is 4 +
    // 24 + 4194305 + 1 = 4194334.
    EXPECT_EQ(ReadFile(dir.File("c")).size(), 4 + 3 * (4 + 4) + input.size() + 1);
    r = RunCommand(dir, Cruncher() + " -d c", dir.File("c"));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, input);
}

// Each input is wrong in its first four bytes or cannot be opened, so the reader can tell before
// any output is needed. For the three-byte file the expected -49 equals -1, the usual end-of-file
// value, less 48, the code of '0'.
TEST(CruncherCli, RefusesBeforeOpeningTheOutput)
{
    TempDir dir;
    WriteFile(dir.File("abc"), ToBytes("abc"));
    WriteFile(dir.File("bad4"), ToBytes("SCr4"));
    WriteFile(dir.File("badmagic"), ToBytes("SCx0"));
    WriteFile(dir.File("short"), ToBytes("SCr"));
    symlink("abc", dir.File("link").c_str());
    struct Case {
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        {"-d badmagic out", "FATAL ERROR : Not an SCr file !!!\n"},
        {"-d bad4 out", "FATAL ERROR : Unknown algorithm 4 !!!\n"},
        {"-d short out", "FATAL ERROR : Unknown algorithm -49 !!!\n"},
        {"-d missing out",
         "FATAL ERROR : Couldn't open file \"missing\" for reading (No such file or directory) !!!\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = RunCommand(dir, Cruncher() + " " + c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.err, c.message) << c.args;
        EXPECT_FALSE(FileExists(dir.File("out"))) << c.args;
    }
    // The same file as source and destination, also through a link.
    for (const char* destination : {"abc", "link"}) {
        // There is no -f, yet the message is not "exists; use -f", so the test for the same file
        // has to come before the one for an existing destination. Opening abc for writing first
        // would empty the source.
        const RunResult r = RunCommand(dir, Cruncher() + " -a store abc " + destination);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "FATAL ERROR : Source and destination are the same file \"" + std::string(destination) +
                             "\" !!!\n");
        EXPECT_EQ(ReadFile(dir.File("abc")), ToBytes("abc"));
    }
}

// /dev/full can be opened, but writing to it fails as on a full disk. The output is only a few
// bytes and may sit in a buffer until it is flushed or closed, so an error reported that late has
// to count too.
TEST(CruncherCli, WriteFailureIsFatal)
{
    TempDir dir;
    WriteFile(dir.File("abc"), ToBytes("abc"));
    WriteFile(dir.File("abc.scr"), kAbcStream);
    for (const char* args : {"-a store abc /dev/full", "-d abc.scr /dev/full"}) {
        const RunResult r = RunCommand(dir, Cruncher() + " " + args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.err, "FATAL ERROR : Couldn't write to file \"/dev/full\" (No space left on device) !!!\n") << args;
    }
}

// Stored data is copied as it is, so a flipped bit changes one byte and leaves the length intact,
// and the second block is still found where it should be.
TEST(CruncherCli, DamagedBlockIsReportedWrittenAndDecodingGoesOn)
{
    TempDir dir;
    const Bytes input = RandomBytes(3000000, 5);
    WriteFile(dir.File("in"), input);
    ASSERT_EQ(RunCommand(dir, Cruncher() + " -a store in c").status, 0);
    Bytes stream = ReadFile(dir.File("c"));
    stream[100] ^= 0x10;  // inside the first block's data
    WriteFile(dir.File("c"), stream);
    const RunResult r = RunCommand(dir, Cruncher() + " -d c d");
    EXPECT_EQ(r.status, 1);  // what could be restored is written; the run still failed
    // rfind with position 0 can only match at the start of the text, which makes this a test of
    // the beginning.
    ASSERT_EQ(r.err.rfind("ERROR : Bad CRC (0x", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);  // one line
    Bytes expected = input;
    // Four bytes of header and four of start bit and length precede the data, so byte 100 of the
    // stream is byte 92 of the input.
    expected[100 - 8] ^= 0x10;
    EXPECT_EQ(ReadFile(dir.File("d")), expected);
}

// On the standard output the blocks before the cut have been written; a
// named destination is not created at all (a fatal end leaves no file).
TEST(CruncherCli, TruncatedStreamKeepsTheBlocksBeforeIt)
{
    TempDir dir;
    const Bytes input = RandomBytes(3000000, 6);
    WriteFile(dir.File("in"), input);
    ASSERT_EQ(RunCommand(dir, Cruncher() + " -a store in c").status, 0);
    const Bytes stream = ReadFile(dir.File("c"));
    struct Case {
        size_t keep;
        const char* message;
    };
    // The cuts fall after the header, where the block's start bit is due; inside the 25-bit
    // length; 88 bytes into the second block, since the first ends at 2097164; and just before the
    // byte that holds the end bit.
    const Case cases[] = {
        {4, "FATAL ERROR : GetBit(): unexpected EOF in input stream !!!\n"},
        {6, "FATAL ERROR : GetBits(): unexpected EOF in input stream !!!\n"},
        {2097152 + 100, "FATAL ERROR : GetBits(): unexpected EOF in input stream !!!\n"},
        {stream.size() - 1, "FATAL ERROR : GetBit(): unexpected EOF in input stream !!!\n"},
    };
    for (const Case& c : cases) {
        WriteFile(dir.File("t"), Bytes(stream.begin(), stream.begin() + static_cast<long>(c.keep)));
        RunResult r = RunCommand(dir, Cruncher() + " -d t d");
        EXPECT_EQ(r.status, 1) << c.keep;
        EXPECT_EQ(r.err, c.message) << c.keep;
        EXPECT_FALSE(FileExists(dir.File("d"))) << c.keep;
        r = RunCommand(dir, Cruncher() + " -d t");
        EXPECT_EQ(r.status, 1) << c.keep;
        // The first block ends after 4 + 4 + 2097152 + 4 bytes, which is 2097152 + 12. A longer
        // cut must deliver that block in full; a shorter one promises nothing. This is a lower
        // bound: the last case holds the second block as well.
        const size_t whole = c.keep > 2097152 + 12 ? 2097152 : 0;
        ASSERT_GE(r.out.size(), whole) << c.keep;
        EXPECT_TRUE(std::equal(r.out.begin(), r.out.begin() + static_cast<long>(whole), input.begin())) << c.keep;
    }
}

// A block longer than the writer makes is read; bytes after the end bit
// that are no stream are counted in a warning, and the run fails, though
// the output is put in place.
TEST(CruncherCli, ReaderAcceptsWhatTheFormatAllows)
{
    TempDir dir;
    const Bytes data = RandomBytes(3000000, 8);
    HandBits w;
    w.PutBytes(ToBytes("SCr0"));
    w.PutBit(1);
    // 3000000 is more than the 2097152 bytes the writer puts in a block, but well within 25 bits,
    // which reach 33554431.
    w.Put(25, static_cast<uint32_t>(data.size()));
    w.Align();
    w.PutBytes(data);
    // Adler-32, computed here independently of the cruncher. For "abc", a goes 98, 196, 295 and b
    // goes 98, 294, 589, which is 0x0127 and 0x024D; b is written first, giving 0x024D0127.
    uint32_t a = 1, b = 0;
    for (const uint8_t c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    w.Put(16, b);
    w.Put(16, a);
    w.PutBit(0);
    // Fills the byte that holds the end bit, so the 16 characters that follow count as whole bytes
    // after the stream.
    w.Align();
    w.PutBytes(ToBytes("trailing garbage"));
    WriteFile(dir.File("c"), w.Data());
    const RunResult r = RunCommand(dir, Cruncher() + " -d c d");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "WARNING : 16 bytes after the end of the stream ignored...\n");
    EXPECT_EQ(ReadFile(dir.File("d")), data);
    const RunResult quiet = RunCommand(dir, Cruncher() + " -q -d c -");
    EXPECT_EQ(quiet.status, 1) << "-q drops the warning, not the failure";
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, data);
}

// Streams one after another in a file (cat a.scr b.scr) decode as one
// output, whatever their methods and the number of threads; what follows
// the last one and is no stream is counted, even when it starts like one.
TEST(CruncherCli, ConcatenatedStreamsDecodeOneAfterAnother)
{
    TempDir dir;
    const Bytes big = RepeatedData(2 * 2097152 + 1000);
    const Bytes small = ToBytes("a few bytes");
    WriteFile(dir.File("big"), big);
    WriteFile(dir.File("small"), small);
    WriteFile(dir.File("empty"), {});
    std::string parts;
    Bytes expected;
    // Large, small and empty streams of different methods alternate, so the reader has to find a
    // new header after one block, after several and after none.
    for (const auto& [method, file, data] :
         std::vector<std::tuple<std::string, std::string, Bytes>>{{"lzh", "big", big},
                                                                  {"store", "small", small},
                                                                  {"bwt", "empty", {}},
                                                                  {"ppm", "small", small},
                                                                  {"bwt", "big", big}}) {
        const std::string name = method + "." + file + ".scr";
        ASSERT_EQ(RunCommand(dir, Cruncher() + " -a " + method + " " + file + " " + name).status, 0);
        parts += " " + name;
        expected.insert(expected.end(), data.begin(), data.end());
    }
    ASSERT_EQ(RunCommand(dir, "cat" + parts + " > all.scr").status, 0);
    for (const char* threads : {"1", "2", "4"}) {
        RunResult r = RunCommand(dir, Cruncher() + " -T " + threads + " -d all.scr -");
        EXPECT_EQ(r.status, 0) << threads << r.err;
        EXPECT_EQ(r.err, "") << threads;
        EXPECT_TRUE(r.out == expected) << threads;
        // A pipe cannot be rewound, so the reader must recognise the next header, or its absence,
        // without seeking back.
        r = RunCommand(dir, "cat all.scr | " + Cruncher() + " -T " + threads + " -d");
        EXPECT_EQ(r.status, 0) << threads << r.err;
        EXPECT_TRUE(r.out == expected) << threads;
    }
    EXPECT_EQ(RunCommand(dir, Cruncher() + " --test all.scr").status, 0);
    // "SCr9" has the right letters but no known method and counts as trailing bytes. "SCr1" is a
    // complete header, so it opens another stream that then ends too early; the empty count marks
    // that case.
    for (const auto& [tail, count] : std::vector<std::pair<std::string, std::string>>{
             {"SCr9", "4 bytes"}, {"SC", "2 bytes"}, {"x", "1 byte"}, {"SCr1", ""}}) {
        // Read afresh from all.scr each time, so that the tails do not pile up.
        Bytes stream = ReadFile(dir.File("all.scr"));
        stream.insert(stream.end(), tail.begin(), tail.end());
        WriteFile(dir.File("tail.scr"), stream);
        for (const char* threads : {"1", "2"}) {
            const RunResult r = RunCommand(dir, Cruncher() + " -T " + threads + " -d tail.scr -");
            EXPECT_EQ(r.status, 1) << tail;
            if (count.empty()) {  // a stream's header, and then nothing: a stream cut short
                EXPECT_EQ(r.err, "FATAL ERROR : GetBit(): unexpected EOF in input stream !!!\n") << tail;
                continue;
            }
            EXPECT_EQ(r.err, "WARNING : " + count + " after the end of the stream ignored...\n") << tail;
            EXPECT_TRUE(r.out == expected) << tail;
        }
    }
}

}  // namespace
