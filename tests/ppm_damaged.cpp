// Damaged PPM data: the decoder stays inside its tables whatever the bits,
// fills all N bytes, and the cruncher reports a bad checksum or a clear
// fatal error, never a crash.

#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "foundation/bitstream.h"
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
    TempDir dir;
    WriteFile(dir.File("ppm"), coded);
    OpenInput(dir.File("ppm").c_str());
    StartBits(&InStream);
    Bytes out(static_cast<size_t>(n), 0xEE);
    Block = out.data();
    N = n;
    PPMDecode();
    EndBits(&InStream);
    CloseInput();
    Block = nullptr;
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
        const RunResult r = RunCommand(dir, Cruncher() + " -d bad.scr out");
        const bool badCrc = r.status == 1 && r.err.find("ERROR : Bad CRC") != std::string::npos;
        const bool fatal = r.status == 1 && r.err.find("FATAL ERROR : ") != std::string::npos;
        EXPECT_TRUE(badCrc || fatal) << "byte " << at << ": status " << r.status << ", " << r.err;
    }
}

}  // namespace
