// SPDX-License-Identifier: MIT
// Damaged PPM data: the decoder stays inside its tables whatever the bits,
// fills all N bytes, and the cruncher reports a bad checksum or a clear
// fatal error, never a crash.

#include <gtest/gtest.h>

#include <string>

#include "codec_util.h"
#include "foundation/memory.h"
#include "ppm/ppm.h"
#include "ppm_util.h"
#include "test_util.h"

namespace {

// Decodes n bytes from `coded`; enough bytes follow that the input never
// runs out, so the decoder must come back with n bytes.
Bytes Decode(Bytes coded, int n)
{
    const Bytes tail = RandomBytes(static_cast<size_t>(n) * 40 + 4096, 77);
    coded.insert(coded.end(), tail.begin(), tail.end());
    CapturedReport report;
    PpmModel model(report);
    BitReader in(coded.data(), coded.size(), &report);
    Bytes out(static_cast<size_t>(n), 0xEE);
    EXPECT_EQ(model.Decode(in, out.data(), n), n) << report.FailureText();
    return out;
}

TEST(PPMDamaged, RandomBitsDecodeToSomeBytes)
{
    for (uint32_t seed = 1; seed <= 16; seed++) {
        const Bytes garbage = RandomBytes(2000, seed);
        const Bytes out = Decode(garbage, 3000);
        EXPECT_EQ(out.size(), 3000u);
    }
}

TEST(PPMDamaged, FlippedBitsInValidData)
{
    const Bytes text = ReadDataFile("xargs.1");
    for (const int order : {0, 2, 5, 15}) {
        const Bytes coded = PPMData(text, order);
        for (size_t at = 1; at < coded.size(); at += coded.size() / 7) {
            Bytes damaged = coded;
            damaged[at] ^= static_cast<uint8_t>(0x10 | at);
            EXPECT_EQ(Decode(damaged, static_cast<int>(text.size())).size(), text.size())
                << "order " << order << " byte " << at;
        }
    }
}

// Once a context holds all 256 values, random bits escape from it often,
// which leaves no value at all for the order -1 model.
TEST(PPMDamaged, EscapeFromEveryValue)
{
    Bytes all;
    for (int round = 0; round < 2; round++) {
        for (int b = 0; b < 256; b++)
            all.push_back(static_cast<uint8_t>(b));
    }
    for (const int order : {0, 1}) {
        Bytes coded = PPMData(all, order);
        for (uint32_t seed = 1; seed <= 8; seed++) {
            const Bytes noise = RandomBytes(64, seed);
            Bytes damaged = coded;
            damaged.insert(damaged.end(), noise.begin(), noise.end());
            const Bytes out = Decode(damaged, static_cast<int>(all.size()) + 400);
            EXPECT_TRUE(std::equal(all.begin(), all.end(), out.begin())) << "the valid part decodes";
        }
    }
}

// Data cut short fails the report as a read of single bits, at once.
TEST(PPMDamaged, DataCutShortFailsTheReport)
{
    const Bytes text = ReadDataFile("xargs.1");
    const Bytes coded = PPMData(text, 3);
    for (const size_t keep : {size_t{0}, size_t{1}, size_t{3}, coded.size() / 2, coded.size() - 1}) {
        CapturedReport report(2);
        PpmModel model(report);
        BitReader in(coded.data(), keep, &report);
        Bytes out(text.size());
        EXPECT_EQ(model.Decode(in, out.data(), static_cast<int>(out.size())), -1) << keep;
        EXPECT_EQ(report.GetStatus(), Status::kDamaged);
        EXPECT_NE(std::string(report.FailureText()).find("unexpected EOF in input stream"), std::string::npos);
        EXPECT_EQ(report.Text(), "") << "no figures after a failure";
    }
}

// The model's tables count against a memory budget: past the limit the
// coding stops with the limit's message, on either side.
TEST(PPMDamaged, TheModelStaysUnderTheMemoryLimit)
{
    const Bytes text = RepeatedData(600000);
    MemoryBudget budget(8 << 20);
    CapturedReport report;
    report.SetBudget(&budget);
    PpmModel model(report);
    BitWriter out;
    EXPECT_FALSE(model.Encode(out, text.data(), static_cast<int>(text.size()), 15));
    EXPECT_EQ(report.GetStatus(), Status::kMemoryLimit);
    EXPECT_NE(std::string(report.FailureText()).find("the limit is 8 MiB"), std::string::npos) << report.FailureText();
    EXPECT_EQ(budget.InUse(), 0u) << "the model gives back what it took";

    const Bytes coded = PPMData(text, 15);
    CapturedReport decoding;
    decoding.SetBudget(&budget);
    PpmModel decoder(decoding);
    BitReader in(coded.data(), coded.size(), &decoding);
    Bytes back(text.size());
    EXPECT_EQ(decoder.Decode(in, back.data(), static_cast<int>(back.size())), -1);
    EXPECT_EQ(decoding.GetStatus(), Status::kMemoryLimit);
    EXPECT_EQ(budget.InUse(), 0u);
}

// A limit that the model meets while it grows, at one doubling of its arena
// or another, stops either side cleanly in the middle of an update: the
// update goes on in places that exist, and everything is given back.
TEST(PPMDamaged, MemoryRunsOutWhileTheModelGrows)
{
    const Bytes data = RandomBytes(100000, 31);
    const Bytes coded = PPMData(data, 15);
    for (const uint64_t limit : {3u << 20, 5u << 20, 9u << 20, 17u << 20}) {
        MemoryBudget budget(limit);
        CapturedReport encoding;
        encoding.SetBudget(&budget);
        PpmModel encoder(encoding);
        BitWriter out;
        EXPECT_FALSE(encoder.Encode(out, data.data(), static_cast<int>(data.size()), 15)) << limit;
        EXPECT_EQ(encoding.GetStatus(), Status::kMemoryLimit) << limit;
        EXPECT_EQ(budget.InUse(), 0u);

        CapturedReport decoding;
        decoding.SetBudget(&budget);
        PpmModel decoder(decoding);
        BitReader in(coded.data(), coded.size(), &decoding);
        Bytes back(data.size());
        EXPECT_EQ(decoder.Decode(in, back.data(), static_cast<int>(back.size())), -1) << limit;
        EXPECT_EQ(decoding.GetStatus(), Status::kMemoryLimit) << limit;
        EXPECT_EQ(budget.InUse(), 0u);
    }
}

TEST(PPMDamaged, CruncherReportsBadChecksumOrFatalError)
{
    TempDir dir;
    WriteFile(dir.File("in"), ReadDataFile("fields.c"));
    ASSERT_EQ(RunCommand(dir, Cruncher() + " -a ppm -o 4 in in.scr").status, 0);
    const Bytes good = ReadFile(dir.File("in.scr"));
    for (size_t at = 8; at < good.size(); at += good.size() / 9) {
        Bytes bad = good;
        bad[at] ^= 0x24;
        WriteFile(dir.File("bad.scr"), bad);
        const RunResult r = RunCommand(dir, Cruncher() + " -f -d bad.scr out");
        const bool badCrc = r.status == 1 && r.err.find("ERROR : Bad CRC") != std::string::npos;
        const bool fatal = r.status == 1 && r.err.find("FATAL ERROR : ") != std::string::npos;
        EXPECT_TRUE(badCrc || fatal) << "byte " << at << ": status " << r.status << ", " << r.err;
    }
}

}  // namespace
