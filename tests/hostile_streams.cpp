// SPDX-License-Identifier: MIT
// Damaged and hostile crunched streams. Every way a valid stream of each
// method can be cut short, and a spread of single-bit flips over the whole
// of it, end in a damaged block reported and written or a fatal message,
// with status 1 either way, never in a signal, a sanitizer report or a
// hang; a damaged block that is written holds only what was decoded, so it
// is the same whatever the heap held before. The cases run in process
// through the library, and a sample through the program, which must end the
// same way.
#include <gtest/gtest.h>

#include "archiver_util.h"
#include "hostile_util.h"

namespace {

// Text with repeats and a little binary: tables, strings and runs in every
// method, in a stream of a few hundred bytes.
Bytes SampleInput()
{
    Bytes data = ToBytes("the rain in spain stays mainly in the plain; the rain in spain ");
    const Bytes noise = RandomBytes(60, 3, 16);
    data.insert(data.end(), noise.begin(), noise.end());
    data.insert(data.end(), 40, 'z');
    const Bytes more = ToBytes("stays mainly in the plain, mainly in the plain.\n");
    data.insert(data.end(), more.begin(), more.end());
    return data;
}

class DamagedStream : public testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        WriteFile(dir_.File("in"), SampleInput());
        ASSERT_EQ(RunCommand(dir_, Cruncher() + " " + MethodOption(GetParam()) + " -t 1 in c").status, 0);
        stream_ = ReadFile(dir_.File("c"));
    }

    // Decrunches `damaged`; when a damaged block is written, decrunches it
    // again over a heap filled differently and compares. A sample of the
    // cases runs the program too, which must end the same way.
    void Check(const Bytes& damaged, const std::string& what)
    {
        const InProcess p = DecrunchInProcess(damaged, 0x55);
        ASSERT_EQ(CheckDamagedRun(p.Run), "") << what;
        // The sanitizer's allocator ignores glibc's perturbation; the second
        // run is left to the optimised build.
        if (WroteDamagedOutput(p.Run) && !kSanitized) {
            ASSERT_EQ(DecrunchInProcess(damaged, 0xAA).Run.out, p.Run.out) << what << ": leftover heap bytes";
        }
        if (cases_++ % kProcessSample != 0)
            return;
        WriteFile(dir_.File("d"), damaged);
        unlink(dir_.File("o").c_str());
        const RunResult r = RunHostile(dir_, Cruncher(), {"-d", "d", "o"}, 0x55);
        ASSERT_EQ(r.status, p.Run.status) << what << "\n" << r.err;
        ASSERT_EQ(r.err, p.Run.err) << what;
        // A fatal end leaves no destination; any other writes it whole.
        if (p.Fatal) {
            ASSERT_FALSE(FileExists(dir_.File("o"))) << what;
        } else {
            ASSERT_EQ(ReadFile(dir_.File("o")), p.Run.out) << what;
        }
    }

    TempDir dir_;
    Bytes stream_;
    int cases_ = 0;
};

TEST_P(DamagedStream, EveryTruncation)
{
    for (size_t length = 0; length < stream_.size(); length += kSanitized ? 4 : 1)
        Check(Truncated(stream_, length), "cut to " + std::to_string(length));
}

// Every fifth bit (17th under the sanitizers) spreads the flips over
// headers, tables and data alike; the stride is prime to 8, so every bit
// position of a byte is met.
TEST_P(DamagedStream, SingleBitFlips)
{
    for (size_t bit = 0; bit < 8 * stream_.size(); bit += kSanitized ? 17 : 5)
        Check(Flipped(stream_, bit), "bit " + std::to_string(bit) + " flipped");
}

// The largest length the 25-bit field holds, over data that ends soon: the
// decoders take memory and time for the claimed length, and must end
// cleanly whether the data runs out or decodes short. This is the worst
// case found for time: a few hundred bytes that make LZH fill, check and
// write 32 MiB of zeros; every decoder's work is bounded by the claimed
// length and the input, and nothing found grows faster.
TEST_P(DamagedStream, HeaderClaimingTheLargestBlock)
{
    const uint32_t kLargest = (1u << 25) - 1;
    for (const Bytes& tail : {Bytes(40, 0x00), RandomBytes(200, 9)}) {
        HandBits w;
        w.PutBytes(ToBytes("SCr"));
        w.Put(8, static_cast<uint32_t>('0' + GetParam()));
        w.PutBit(1);
        w.Put(25, kLargest);
        for (const uint8_t b : tail)
            w.Put(8, b);
        Check(w.Data(), "length 33554431 and " + std::to_string(tail.size()) + " bytes");
    }
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, DamagedStream, testing::Values(0, 1, 2, 3),
                         [](const testing::TestParamInfo<int>& test) { return std::string(MethodName(test.param)); });

// A stream of many Huffman blocks with one bit flipped at a spread of
// places: the damage is reported, or the bytes come back whole.
TEST(DamagedLzhStream, FlippedBitsInALargeStream)
{
    const Bytes input = ReadDataFile("alice29.txt");
    const Bytes good = Crunch(input, Settings(SV_LZH));
    const Bytes noise = RandomBytes(400, 17);
    int reported = 0;
    for (int k = 0; k < 60; k++) {
        const size_t at = 4 + (static_cast<size_t>(noise[3 * k]) << 8 | noise[3 * k + 1]) * 977 % (good.size() - 4);
        const InProcess p = DecrunchInProcess(Flipped(good, 8 * at + 7 - noise[3 * k + 2] % 8), 0);
        ASSERT_EQ(CheckDamagedRun(p.Run), "") << "byte " << at;
        if (p.Run.status == 0) {
            EXPECT_EQ(p.Run.out, input) << "byte " << at;
        }
        reported += p.Run.status == 1 || !p.Run.err.empty();
    }
    EXPECT_GT(reported, 30);
}

// A block flag, a length, then noise as LZH data: a fatal error, a checksum
// error, or data that makes fewer bytes than the block holds.
TEST(DamagedLzhStream, GarbageAfterTheHeader)
{
    for (uint32_t seed = 1; seed <= 25; seed++) {
        HandBits w;
        w.PutBytes(ToBytes("SCr1"));
        w.Put(1, 1);
        w.Put(25, 1000 + seed * 7919);
        w.PutBytes(RandomBytes(200 + seed * 40, seed, seed % 2 ? 256 : 3));
        const InProcess p = DecrunchInProcess(w.Data(), 0);
        ASSERT_EQ(CheckDamagedRun(p.Run), "") << seed;
        ASSERT_EQ(p.Run.status, 1) << seed << p.Run.err;
        const bool damaged = p.Run.err.find("ERROR : Bad CRC") != std::string::npos ||
            p.Run.err.find(" bytes short !\n") != std::string::npos;
        EXPECT_TRUE(p.Fatal || damaged) << seed << p.Run.err;
    }
}

}  // namespace
