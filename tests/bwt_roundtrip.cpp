// BWT through the cruncher, as a process: every corpus file and the shapes
// of block that stress the sort, with and without merging.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace {

// Blocks of one symbol (long runs) draw the code construction's warning,
// once per estimate and once per output; nothing else may appear.
std::string OtherMessages(const std::string& err)
{
    const std::string warning = "WARNING : HeapSize (1) < 2 in CompLens()...\n";
    std::string rest;
    for (size_t at = 0; at < err.size();) {
        const size_t end = err.find('\n', at);
        const std::string line = err.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        if (line != warning)
            rest += line;
        at = end == std::string::npos ? err.size() : end + 1;
    }
    return rest;
}

// Crunches `input` with BWT and the given options, decrunches it, and
// compares; returns the crunched size.
size_t RoundTrip(const TempDir& dir, const Bytes& input, const std::string& options)
{
    WriteFile(dir.File("in"), input);
    const RunResult c = RunCommand(dir, Cruncher() + " -f -a bwt " + options + " in in.scr");
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(OtherMessages(c.err), "");
    const RunResult d = RunCommand(dir, Cruncher() + " -f -d in.scr out");
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.err, "");
    EXPECT_TRUE(ReadFile(dir.File("out")) == input) << options << ", " << input.size() << " bytes";
    return ReadFile(dir.File("in.scr")).size();
}

Bytes Repeat(const std::string& unit, size_t length)
{
    Bytes b(length);
    for (size_t i = 0; i < length; i++)
        b[i] = static_cast<uint8_t>(unit[i % unit.size()]);
    return b;
}

TEST(BwtRoundTrip, Corpus)
{
    TempDir dir;
    for (const std::string& name : DataNames()) {
        const Bytes input = ReadDataFile(name);
        const size_t plain = RoundTrip(dir, input, "");
        const size_t merged = RoundTrip(dir, input, "-g");
        EXPECT_LT(plain, input.size()) << name;
        EXPECT_LE(merged, plain) << name;
    }
}

TEST(BwtRoundTrip, SyntheticBlocks)
{
    std::vector<Bytes> inputs = {
        {'x'},
        {0},
        Bytes(100000, 'a'),
        Bytes(70000, 0),
        Repeat("ab", 4096),
        Repeat("abc", 30001),
        Repeat("hello, world ", 65 * 1000),
        RandomBytes(50000, 17, 256),
        RandomBytes(50000, 18, 2),
    };
    Bytes all(256 * 3);
    for (size_t i = 0; i < all.size(); i++)
        all[i] = static_cast<uint8_t>(i * 7);
    inputs.push_back(all);
    Bytes spike(30000, 'a');
    spike[29999] = 'b';
    inputs.push_back(spike);
    TempDir dir;
    for (const Bytes& input : inputs) {
        RoundTrip(dir, input, "");
        RoundTrip(dir, input, "-g");
    }
    // A filter in front of the method.
    RoundTrip(dir, ReadDataFile("kennedy-head.xls"), "-t 2");
}

// Three blocks: two full ones, one of them periodic, and a short tail.
TEST(BwtRoundTrip, MultiBlock)
{
    Bytes input = Repeat("0123456789", 2097152);
    const Bytes text = RepeatedData(2'000'000);
    input.insert(input.end(), text.begin(), text.end());
    TempDir dir;
    RoundTrip(dir, input, "");
}

}  // namespace
