// LZH through the cruncher, run as a process: round trips of the corpus and
// of synthetic inputs, with and without -g, and damaged streams.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace {

// Crunches `input` with `options`, decrunches it, and expects the bytes back.
void ExpectRoundTrip(const TempDir& dir, const Bytes& input, const std::string& options, const std::string& name)
{
    WriteFile(dir.File("in"), input);
    RunResult r = RunCommand(dir, Cruncher() + " -f " + options + " in in.scr");
    ASSERT_EQ(r.status, 0) << name << options << r.err;
    r = RunCommand(dir, Cruncher() + " -f -d in.scr out");
    ASSERT_EQ(r.status, 0) << name << options << r.err;
    EXPECT_EQ(r.err, "") << name << options;
    const Bytes out = ReadFile(dir.File("out"));
    ASSERT_EQ(out.size(), input.size()) << name << options;
    EXPECT_TRUE(out == input) << name << options;
}

TEST(LzhRoundTrip, Corpus)
{
    TempDir dir;
    for (const std::string& name : DataNames()) {
        const Bytes input = ReadDataFile(name);
        ASSERT_FALSE(input.empty()) << name;
        ExpectRoundTrip(dir, input, "-a lzh", name);
        ExpectRoundTrip(dir, input, "-g", name);
    }
}

// A string of 16 bytes, again exactly `distance` bytes later.
Bytes StringAgain(int distance)
{
    Bytes b = RandomBytes(static_cast<size_t>(distance) + 100, 31);
    for (int i = 0; i < 16; i++)
        b[static_cast<size_t>(distance) + 50 + i] = b[50 + i];
    return b;
}

TEST(LzhRoundTrip, SyntheticInputs)
{
    TempDir dir;
    const Bytes several = RepeatedData(5'000'000);  // three crunched blocks
    Bytes runs;
    for (int i = 0; i < 40; i++)
        runs.insert(runs.end(), static_cast<size_t>(1 + i * i * 37), static_cast<uint8_t>(i % 3));
    const std::vector<std::pair<std::string, Bytes>> inputs = {
        {"1 byte", {0x61}},
        {"2 bytes", {0x00, 0xFF}},
        {"3 bytes", {7, 7, 7}},
        {"long run", Bytes(2'200'000, 0)},
        {"runs", runs},
        {"random", RandomBytes(300'000, 8)},
        {"four letters", RandomBytes(400'000, 9, 4)},
        {"distance 65535", StringAgain(65535)},
        {"distance 65536", StringAgain(65536)},
        {"several blocks", several},
    };
    for (const auto& [name, input] : inputs) {
        ExpectRoundTrip(dir, input, "", name);
        ExpectRoundTrip(dir, input, "-g", name);
    }
    // An empty input is the header and the end bit.
    const RunResult r = RunCommand(dir, Cruncher());
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, (Bytes{'S', 'C', 'r', '1', 0x00}));
}

TEST(LzhRoundTrip, DamagedStreamsFailCleanly)
{
    // Every flipped bit ends in the bytes back, a checksum error, or a fatal
    // error: never a signal, never a hang.
    TempDir dir;
    WriteFile(dir.File("in"), ReadDataFile("alice29.txt"));
    ASSERT_EQ(RunCommand(dir, Cruncher() + " in in.scr").status, 0);
    const Bytes good = ReadFile(dir.File("in.scr"));
    const Bytes noise = RandomBytes(400, 17);
    int reported = 0;
    for (int k = 0; k < 60; k++) {
        Bytes bad = good;
        const size_t at = 4 + (static_cast<size_t>(noise[3 * k]) << 8 | noise[3 * k + 1]) * 977 % (good.size() - 4);
        bad[at] ^= static_cast<uint8_t>(1 << (noise[3 * k + 2] % 8));
        WriteFile(dir.File("bad.scr"), bad);
        const RunResult r = RunCommand(dir, "timeout 60 " + Cruncher() + " -f -d bad.scr out");
        ASSERT_TRUE(r.status == 0 || r.status == 1) << "byte " << at << ": status " << r.status << r.err;
        // A damaged block is reported (fatally, or as a checksum error that
        // ends the run with status 1); a clean run gave the bytes back.
        if (r.status == 1) {
            EXPECT_NE(r.err.find("ERROR : "), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(ReadFile(dir.File("out")), ReadFile(dir.File("in"))) << "byte " << at;
        }
        reported += r.status == 1 || !r.err.empty();
    }
    EXPECT_GT(reported, 30);
}

TEST(LzhRoundTrip, GarbageAfterTheHeaderFailsCleanly)
{
    // A block flag, a length, then noise as LZH data: a fatal error, a
    // checksum error, or data that makes fewer bytes than the block holds.
    TempDir dir;
    for (uint32_t seed = 1; seed <= 25; seed++) {
        HandBits w;
        w.PutBytes(ToBytes("SCr1"));
        w.Put(1, 1);
        w.Put(25, 1000 + seed * 7919);
        w.PutBytes(RandomBytes(200 + seed * 40, seed, seed % 2 ? 256 : 3));
        WriteFile(dir.File("bad.scr"), w.Data());
        const RunResult r = RunCommand(dir, "timeout 60 " + Cruncher() + " -f -d bad.scr out");
        ASSERT_EQ(r.status, 1) << seed << r.err;
        const bool fatal = r.err.find("FATAL ERROR : ") != std::string::npos;
        const bool damaged = r.err.find("ERROR : Bad CRC") != std::string::npos ||
                             r.err.find(" bytes short !\n") != std::string::npos;
        EXPECT_TRUE(fatal || damaged) << seed << r.err;
    }
}

}  // namespace
