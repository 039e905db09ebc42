// PPM blocks coded and decoded back: the corpus at several orders through
// the library, the delta filter and multi-block streams through the cruncher.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <tuple>

#include "codec_util.h"
#include "engine/block_coder.h"
#include "ppm/ppm.h"
#include "ppm_util.h"
#include "test_util.h"

namespace {

// Five hex digits fill exactly the 20 bits of kTrailerBits. A decoder that reads a bit too many or
// too few at the end of a block therefore meets a shifted value here, even if its output bytes are
// right.
constexpr uint32_t kTrailer = 0x5A5A5;  // written right behind the PPM data
constexpr int kTrailerBits = 20;

// Decodes n bytes; the trailer must follow the PPM data at once.
Bytes Decode(const Bytes& coded, int n, int* order = nullptr)
{
    CapturedReport report;
    PpmModel model(report);
    BitReader in(coded.data(), coded.size(), &report);
    // The 0xEE fill makes a byte that the decoder skips differ from the source in almost every
    // case. The checks below are EXPECT because gtest's ASSERT cannot be used in a function that
    // returns a value.
    Bytes out(static_cast<size_t>(n), 0xEE);
    EXPECT_EQ(model.PPMDecode(in, out.data(), n), n) << report.FailureText();
    EXPECT_EQ(in.GetBits(kTrailerBits), kTrailer);
    if (order != nullptr)
        *order = model.Order();
    return out;
}

// One test per file and order, so that the slow pairs run side by side.
class PPMCorpusRoundTrip : public testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(PPMCorpusRoundTrip, DecodesToTheFile)
{
    // Decode() is not given the order. Its fresh model has to get it from the coded data, which is
    // why the order is compared as well as the bytes.
    const auto& [name, order] = GetParam();
    const Bytes data = ReadDataFile(name);
    // An empty file would round-trip without testing anything, so it has to stop the test.
    ASSERT_FALSE(data.empty()) << name;
    const Bytes coded = PPMData(data, order, kTrailer, kTrailerBits);
    int decodedOrder = -1;
    EXPECT_EQ(Decode(coded, static_cast<int>(data.size()), &decodedOrder), data);
    EXPECT_EQ(decodedOrder, order);
}

INSTANTIATE_TEST_SUITE_P(Corpus, PPMCorpusRoundTrip,
                         testing::Combine(testing::ValuesIn(DataNames()), testing::Values(0, 1, 3, 8, 15)),
                         [](const testing::TestParamInfo<PPMCorpusRoundTrip::ParamType>& test) {
                             // gtest accepts only letters, digits and underscores in these names,
                             // and they must be unique: "cp.html" at order 3 becomes
                             // "cp_html_order3". Two files that differ only in punctuation would
                             // clash.
                             std::string name = std::get<0>(test.param) + "_order" + std::to_string(std::get<1>(test.param));
                             for (char& ch : name)
                                 ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

TEST(PPMRoundTrip, ShortAndEdgeBlocks)
{
    // The edges are no data at all, the lowest and highest byte value, a first repeat, a long run
    // of one symbol, and a noisy mix of just two symbols.
    const Bytes inputs[] = {{}, {0}, {255}, ToBytes("aa"), Bytes(70000, 'q'), RandomBytes(3000, 5, 2)};
    for (const Bytes& data : inputs) {
        for (const int order : {0, 2, 15}) {
            EXPECT_EQ(Decode(PPMData(data, order, kTrailer, kTrailerBits), static_cast<int>(data.size())), data)
                << data.size() << " bytes at order " << order;
        }
    }
}

TEST(PPMRoundTrip, IdenticalBlocksCodeIdentically)
{
    // One model codes both blocks, so statistics left over from the first would change the code of
    // the second.
    const Bytes data = ReadDataFile("cp.html");
    CapturedReport report;
    PpmModel model(report);
    BitWriter out;
    for (int block = 0; block < 2; block++) {
        ASSERT_TRUE(model.PPMEncode(out, data.data(), static_cast<int>(data.size()), 4));
        // Without the alignment the second block would start in the middle of a byte, and equal
        // codes would differ as bytes.
        out.AlignToByte();
    }
    const Bytes both = BytesOf(out);
    // Equal blocks give an even total. An odd one already proves a difference, and the halves
    // below would not line up with the blocks.
    ASSERT_EQ(both.size() % 2, 0u);
    const size_t half = both.size() / 2;
    EXPECT_TRUE(std::equal(both.begin(), both.begin() + half, both.begin() + half));
}

// The cruncher end to end: -a ppm with -o and -t, and its -v 2 lines.
RunResult Crunch(const TempDir& dir, const std::string& options, const std::string& in, const std::string& out)
{
    // -f lets one folder serve many runs, since each call replaces the out.scr or out.dat of the
    // one before.
    return RunCommand(dir, Cruncher() + " -f " + options + " " + in + " " + out);
}

void ExpectCruncherRoundTrip(const TempDir& dir, const std::string& source, const std::string& options)
{
    const RunResult c = Crunch(dir, "-a ppm " + options, source, "out.scr");
    ASSERT_EQ(c.status, 0) << options << ": " << c.err;
    // Decompression gets neither method, order nor delta, so the stream has to carry what it
    // needs. A failed ASSERT leaves only this helper; the caller's loop goes on with its next
    // case.
    const RunResult d = Crunch(dir, "-d", "out.scr", "out.dat");
    ASSERT_EQ(d.status, 0) << options << ": " << d.err;
    EXPECT_EQ(d.err, "") << options;
    EXPECT_EQ(ReadFile(dir.File("out.dat")), ReadFile(source)) << options;
}

TEST(PPMCruncher, EveryDeltaDistanceOnOneFile)
{
    TempDir dir;
    const int orders[] = {0, 1, 3, 8, 15};
    for (int delta = 1; delta <= 7; delta++) {
        // Distances 1 to 7 take the orders 1, 3, 8, 15, 0, 1, 3, so each order is used at least
        // once.
        const std::string options = "-o " + std::to_string(orders[delta % 5]) + " -t " + std::to_string(delta);
        ExpectCruncherRoundTrip(dir, DataFile("sum"), options);
    }
}

TEST(PPMCruncher, DeltaOnEveryCorpusFile)
{
    TempDir dir;
    int k = 0;
    for (const std::string& name : DataNames()) {
        k++;
        // Orders cycle through 0 to 3 and distances through 1 to 7. As 4 and 7 share no factor, a
        // pair comes back only after 28 files; the first file gets order 1 and distance 2.
        ExpectCruncherRoundTrip(dir, DataFile(name), "-o " + std::to_string(k % 4) + " -t " + std::to_string(1 + k % 7));
    }
}

TEST(PPMCruncher, MultiBlockInput)
{
    TempDir dir;
    // The input ends 400000 bytes past MaxBlockSize, so it cannot fit in one block, and its tail
    // turns from repeated data to noise.
    Bytes data = RepeatedData(MaxBlockSize + 300000);
    const Bytes noise = RandomBytes(100000, 3);
    data.insert(data.end(), noise.begin(), noise.end());
    WriteFile(dir.File("big"), data);
    ExpectCruncherRoundTrip(dir, dir.File("big"), "-o 3 -t 2");
}

TEST(PPMCruncher, VerboseReportsEqualAllocationsOnBothSides)
{
    TempDir dir;
    Bytes data = ReadDataFile("alice29.txt");
    data.resize(MaxBlockSize + 5000, 'z');  // two blocks
    WriteFile(dir.File("in"), data);
    const RunResult c = Crunch(dir, "-a ppm -o 2 -v 2", "in", "out.scr");
    ASSERT_EQ(c.status, 0) << c.err;
    const RunResult d = Crunch(dir, "-v 2 -d", "out.scr", "out.dat");
    ASSERT_EQ(d.status, 0) << d.err;
    const auto allocationLines = [](const std::string& err) {
        std::string lines;
        size_t start = 0;
        // `start` moves just past each newline, so text after the last newline is left out.
        for (size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = err.substr(start, end - start);
            if (line.find("bytes allocated") != std::string::npos)
                lines += line + "\n";
        }
        return lines;
    };
    const std::string lines = allocationLines(c.err);
    // One line is expected for each block. The decoder has to rebuild the model exactly as the
    // encoder grew it, so its lines must match in number, order and value. Each line has to begin
    // with its count, because stoll reads from the start of the text.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << c.err;
    EXPECT_EQ(lines, allocationLines(d.err));
    // One node per (context, symbol) pair seen, and the root.
    const long long first = std::stoll(lines);
    EXPECT_GT(first, 256);
}

}  // namespace
