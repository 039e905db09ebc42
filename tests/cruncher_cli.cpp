// The cruncher's command line, messages and exit statuses, and the reader's
// handling of damaged streams, run as a process.

#include <gtest/gtest.h>

#include "test_util.h"

namespace {

const Bytes kAbcStream = {0x53, 0x43, 0x72, 0x30, 0x80, 0x00, 0x00, 0xC0, 0x61, 0x62,
                          0x63, 0x02, 0x4D, 0x01, 0x27, 0x00};

std::string Usage()
{
    return "Usage: " + Cruncher() +
           " [<options>] [<source> [<destination>]]\n"
           "       <option> = -a <algo> | -d | -g | -o <order> | -t [<delta>] | -v [<level>]\n";
}

TEST(CruncherCli, OptionQuirks)
{
    TempDir dir;
    WriteFile(dir.File("abc"), ToBytes("abc"));
    struct Case {
        const char* args;  // after the program name
        int status;
        bool abcWritten;   // out.scr holds the STORE stream of abc
    };
    const Case cases[] = {
        {"-a store abc out.scr", 0, true},
        {"-a StOrE -x -o5 - abc out.scr", 0, true},     // unknown options are skipped
        {"-a store -t 2in abc out.scr", 0, true},       // -t takes 2in as its distance
        {"-a store -o 7z abc out.scr", 0, true},        // -o takes 7z as its order
        {"-a store -v 0 abc out.scr", 0, true},
        {"-a store abc out.scr extra", 1, false},       // a third file name
        {"-a zip abc out.scr", 1, false},               // a name not in the table
        {"-a --help abc out.scr", 1, false},            // -a takes any word as the name
        {"-a store abc out.scr --version", 1, false},   // a third file name
        {"--helpx -a store abc out.scr", 0, true},      // only the whole word is an option
    };
    for (const Case& c : cases) {
        std::remove(dir.File("out.scr").c_str());
        const RunResult r = RunCommand(dir, Cruncher() + " " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_EQ(FileExists(dir.File("out.scr")) && ReadFile(dir.File("out.scr")) == kAbcStream, c.abcWritten)
            << c.args;
        EXPECT_EQ(r.err, c.status == 0 ? "" : Usage()) << c.args;
    }
}

TEST(CruncherCli, DefaultsToLzhFromStandardInputToStandardOutput)
{
    TempDir dir;
    const Bytes input = RandomBytes(1000, 4, 3);
    WriteFile(dir.File("in"), input);
    for (const char* args : {"", " -a", " -g -a"}) {  // a trailing -a is ignored
        const RunResult r = RunCommand(dir, Cruncher() + args, dir.File("in"));
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_EQ(r.err, "") << args;
        ASSERT_GT(r.out.size(), 4u);
        EXPECT_EQ(Bytes(r.out.begin(), r.out.begin() + 4), ToBytes("SCr1")) << args;
    }
    // With -d the method, order and distance come from the stream.
    const RunResult crunched = RunCommand(dir, Cruncher() + " -a lzh -o 2 -t 3 in c");
    ASSERT_EQ(crunched.status, 0) << crunched.err;
    const RunResult r = RunCommand(dir, Cruncher() + " -d -a store -o 9 -g -t 1 c", dir.File("c"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, input);
}

TEST(CruncherCli, GuessedDistanceStandsForEveryBlock)
{
    TempDir dir;
    WriteFile(dir.File("in"), RandomBytes(2097152 + 10, 9, 4));
    const RunResult r = RunCommand(dir, Cruncher() + " -v 2 -t -a lzh in c");
    ASSERT_EQ(r.status, 0) << r.err;
    size_t count = 0;
    for (size_t at = r.err.find("Delta = 0\n"); at != std::string::npos; at = r.err.find("Delta = 0\n", at + 1))
        count++;
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(r.err.find("Delta = -1"), std::string::npos);
}

TEST(CruncherCli, VerboseLines)
{
    TempDir dir;
    WriteFile(dir.File("abc"), ToBytes("abc"));
    RunResult r = RunCommand(dir, Cruncher() + " -v -a store abc");
    EXPECT_EQ(r.err, "Sorvanne Cruncher (beta)\nCrunching abc to <stdout> using STORE algorithm\n");
    EXPECT_EQ(r.out, kAbcStream);
    r = RunCommand(dir, Cruncher() + " -v 2 -a store", dir.File("abc"));
    EXPECT_EQ(r.err,
              "Sorvanne Cruncher (beta)\nCrunching <stdin> to <stdout> using STORE algorithm\n"
              "N = 3\nCRC = 0x024D0127\n");
    WriteFile(dir.File("abc.scr"), kAbcStream);
    r = RunCommand(dir, Cruncher() + " -v 2 -d abc.scr abc.out");
    EXPECT_EQ(r.err, "Sorvanne Cruncher (beta)\nDecrunching abc.scr to abc.out\nN = 3\nCRC = 0x024D0127\n");
    EXPECT_EQ(ReadFile(dir.File("abc.out")), ToBytes("abc"));
}

TEST(CruncherCli, StoreRoundTripsTheCorpusThroughFilesAndPipes)
{
    TempDir dir;
    for (const std::string& name : DataNames()) {
        const std::string in = DataFile(name);
        RunResult r = RunCommand(dir, Cruncher() + " -a store '" + in + "' c");
        ASSERT_EQ(r.status, 0) << r.err;
        r = RunCommand(dir, Cruncher() + " -d c d");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadFile(dir.File("d")), ReadFile(in)) << name;
        r = RunCommand(dir, Cruncher() + " -a store | " + Cruncher() + " -d", in);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, ReadFile(in)) << name;
    }
}

TEST(CruncherCli, LongInputsAreCutIntoBlocks)
{
    TempDir dir;
    Bytes input = RandomBytes(4194305, 3);
    WriteFile(dir.File("in"), input);
    RunResult r = RunCommand(dir, Cruncher() + " -a store -v 2 in c");
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("N = 2097152\nCRC"), std::string::npos);
    EXPECT_NE(r.err.find("N = 1\nCRC"), std::string::npos);
    EXPECT_EQ(ReadFile(dir.File("c")).size(), 4 + 3 * (4 + 4) + input.size() + 1);
    r = RunCommand(dir, Cruncher() + " -d c", dir.File("c"));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, input);
}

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
        {"-d missing out", "FATAL ERROR : Couldn't open file \"missing\" for reading !!!\n"},
        {"-a lzh -t 8 abc out", "FATAL ERROR : Delta distance 8 is out of range (0 to 7) !!!\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = RunCommand(dir, Cruncher() + " " + c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.err, c.message) << c.args;
        EXPECT_FALSE(FileExists(dir.File("out"))) << c.args;
    }
    // The same file as source and destination, also through a link.
    for (const char* destination : {"abc", "link"}) {
        const RunResult r = RunCommand(dir, Cruncher() + " -a store abc " + destination);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "FATAL ERROR : Source and destination are the same file \"" + std::string(destination) +
                             "\" !!!\n");
        EXPECT_EQ(ReadFile(dir.File("abc")), ToBytes("abc"));
    }
}

TEST(CruncherCli, WriteFailureIsFatal)
{
    TempDir dir;
    WriteFile(dir.File("abc"), ToBytes("abc"));
    WriteFile(dir.File("abc.scr"), kAbcStream);
    for (const char* args : {"-a store abc /dev/full", "-d abc.scr /dev/full"}) {
        const RunResult r = RunCommand(dir, Cruncher() + " " + args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.err, "FATAL ERROR : Couldn't write to file \"/dev/full\" !!!\n") << args;
    }
}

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
    ASSERT_EQ(r.err.rfind("ERROR : Bad CRC (0x", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);  // one line
    Bytes expected = input;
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
        const size_t whole = c.keep > 2097152 + 12 ? 2097152 : 0;
        ASSERT_GE(r.out.size(), whole) << c.keep;
        EXPECT_TRUE(std::equal(r.out.begin(), r.out.begin() + static_cast<long>(whole), input.begin())) << c.keep;
    }
}

TEST(CruncherCli, ReaderAcceptsWhatTheFormatAllows)
{
    // A block longer than the writer makes, and bytes after the end bit.
    TempDir dir;
    const Bytes data = RandomBytes(3000000, 8);
    HandBits w;
    w.PutBytes(ToBytes("SCr0"));
    w.PutBit(1);
    w.Put(25, static_cast<uint32_t>(data.size()));
    w.Align();
    w.PutBytes(data);
    uint32_t a = 1, b = 0;
    for (const uint8_t c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    w.Put(16, b);
    w.Put(16, a);
    w.PutBit(0);
    w.Align();
    w.PutBytes(ToBytes("trailing garbage"));
    WriteFile(dir.File("c"), w.Data());
    const RunResult r = RunCommand(dir, Cruncher() + " -d c d");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(dir.File("d")), data);
}

}  // namespace
