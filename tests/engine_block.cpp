// The method table, the checksum, the delta filter and block reading.

#include <gtest/gtest.h>

#include "engine/checksum.h"
#include "engine/engine.h"
#include "foundation/bitstream.h"
#include "test_util.h"

namespace {

// Checks the engine's small parts against values worked out by hand or by a plain loop. The engine
// keeps its settings and the block length in globals, so a test sets them before a call, and the
// reset and delta tests put theirs back to 0 at the end. Block reading needs its order: open the
// input, set N, allocate, read, free, close.
TEST(Engine, MethodTable)
{
    EXPECT_EQ(AlgoFromName("STORE"), 0);
    EXPECT_EQ(AlgoFromName("LZH"), 1);
    EXPECT_EQ(AlgoFromName("BWT"), 2);
    EXPECT_EQ(AlgoFromName("PPM"), 3);
    // A name must match in case and in full length.
    EXPECT_EQ(AlgoFromName("ppm"), -1);
    EXPECT_EQ(AlgoFromName("PPMX"), -1);
    EXPECT_EQ(AlgoFromName(nullptr), 1);
    EXPECT_STREQ(AlgoName(2), "BWT");
    EXPECT_EQ(AlgoName(4), nullptr);
    EXPECT_EQ(AlgoName(-1), nullptr);
}

TEST(Engine, ResetSettingsKeepsMergeBlocks)
{
    Algo = 0, Delta = 5, Order = 9, Verbose = 3, MergeBlocks = 1;
    ResetSettings();
    EXPECT_EQ(Algo, 1);
    EXPECT_EQ(Delta, 0);
    EXPECT_EQ(Order, 3);
    EXPECT_EQ(Verbose, 0);
    EXPECT_EQ(MergeBlocks, 1);
    // ResetSettings leaves this one alone, so the test clears it itself.
    MergeBlocks = 0;
}

TEST(Checksum, Adler32)
{
    EXPECT_EQ(ComputeCRC(nullptr, 0), 1u);
    // Over the three bytes a goes 1, 98, 196, 295 (0x127) and b goes 0, 98, 294, 589 (0x24D).
    EXPECT_EQ(ComputeCRC(reinterpret_cast<const uint8_t*>("abc"), 3), 0x024D0127u);
    // Long runs of 0xFF stress the deferred reduction; compare with the
    // byte-by-byte definition.
    for (const size_t n : {5551, 5552, 5553, 100000}) {
        // 5552 bytes is the longest run zlib sums in 32 bits before it must reduce, so the sizes
        // lie on both sides of it.
        const Bytes ones(n, 0xFF);
        uint32_t a = 1, b = 0;
        for (const uint8_t c : ones) {
            a = (a + c) % 65521;
            b = (b + a) % 65521;
        }
        EXPECT_EQ(ComputeCRC(ones.data(), static_cast<int>(n)), (b << 16) | a) << n;
    }
}

TEST(DeltaFilter, EncodesAndDecodesInPlace)
{
    struct Case {
        int d;
        Bytes raw;
        Bytes filtered;
    };
    // Differences wrap modulo 256: 25 - 30 gives 251. The first d bytes have no predecessor, so a
    // buffer no longer than d stays as it is.
    const Case cases[] = {
        {1, {10, 20, 30, 25}, {10, 10, 10, 251}},
        {2, {1, 2, 3, 4, 5}, {1, 2, 2, 2, 2}},
        {4, {1, 2, 3}, {1, 2, 3}},
        {3, {1, 2, 3}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        Delta = c.d;
        Bytes buffer = c.raw;
        DeltaEncode(buffer.data(), static_cast<int>(buffer.size()));
        EXPECT_EQ(buffer, c.filtered) << c.d;
        DeltaDecode(buffer.data(), static_cast<int>(buffer.size()));
        EXPECT_EQ(buffer, c.raw) << c.d;
    }
    Delta = 0;
    EXPECT_EQ(GuessDelta(nullptr, 0), 0);
    const Bytes some = RandomBytes(100);
    EXPECT_EQ(GuessDelta(some.data(), 100), 0);
}

TEST(Engine, ReadBlockSplitsLongInputs)
{
    TempDir dir;
    const std::string path = dir.File("big");
    WriteFile(path, Bytes(5000000, 'x'));
    OpenInput(path.c_str());
    N = MaxBlockSize;
    AllocBlock();
    std::vector<int> sizes;
    for (int k = 0; k < 4; k++) {
        ReadBlock();
        sizes.push_back(N);
    }
    EXPECT_TRUE(InputEnd());
    FreeBlock();
    FreeBlock();  // a second release is harmless
    CloseInput();
    // 5000000 - 2 * 2097152 leaves 805696 for the third block; a read at the end sets N to 0.
    EXPECT_EQ(sizes, (std::vector<int>{2097152, 2097152, 805696, 0}));
}

}  // namespace
