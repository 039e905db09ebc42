// SPDX-License-Identifier: MIT
// Streams coded and decoded on several threads: the same bytes, messages,
// damage and outcome as on one, whatever the number of threads. Run under
// ThreadSanitizer in CI.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_util.h"
#include "block/block_coder.h"
#include "crews/input_window.h"
#include "foundation/bit_writer.h"
#include "framing/stream_block.h"
#include "hostile_util.h"
#include "sorvanne.h"
#include "test_util.h"

namespace {

#if defined(__SANITIZE_THREAD__)
// Under ThreadSanitizer every thread runs many times slower: three threads
// alone still run every path of the crews with workers side by side.
constexpr int kThreadCounts[] = {3};
#else
constexpr int kThreadCounts[] = {2, 3, 8};
#endif

// Two full blocks and a short one: the crews' every path (blocks found
// ahead, the last one followed from the one before it).
const Bytes& ThreeBlocks()
{
    static const Bytes input = RepeatedData(2 * (size_t{1} << 21) + 700'000);
    return input;
}

struct Options {
    const char* Name;
    int MergeBlocks;
    int Delta;
};
constexpr Options kOptions[] = {{"plain", 0, 0}, {"-g -t 2", 1, 2}};

Bytes CrunchOn(int threads, int method, const Options& o, std::string* messages)
{
    sv_settings s = Settings(method, messages, 2);
    s.merge_blocks = o.MergeBlocks;
    s.delta = o.Delta;
    s.threads = threads;
    return Crunch(ThreeBlocks(), s, 1'000'003);
}

TEST(StreamThreads, EveryThreadCountWritesAndReadsTheSame)
{
    for (const int method : {SV_STORE, SV_LZH, SV_BWT, SV_PPM}) {
        for (const Options& o : kOptions) {
            const std::string what = std::string(sv_method_name(method)) + " " + o.Name;
            std::string oneMessages;
            const Bytes one = CrunchOn(1, method, o, &oneMessages);
            const Decoded decoded = Pull(one, 1 << 20, 2, 1);
            ASSERT_EQ(decoded.status, SV_OK) << what;
            ASSERT_EQ(decoded.out, ThreeBlocks()) << what;
            for (const int threads : kThreadCounts) {
                std::string messages;
                EXPECT_EQ(CrunchOn(threads, method, o, &messages), one) << what << " on " << threads;
                EXPECT_EQ(messages, oneMessages) << what << " on " << threads;
                ExpectSameDecoding(Pull(one, 1 << 20, 2, threads), decoded, what + " decoded on " + std::to_string(threads));
            }
        }
    }
}

// Places in a stream of three blocks: the first block's data, the middle
// of the stream, the last block's checksum.
std::vector<size_t> DamageBits(const Bytes& stream)
{
    const size_t bits = 8 * stream.size();
    return {32 + 1000, bits / 2, bits - 40};
}

TEST(StreamThreads, DamageIsReportedTheSameOnAnyNumberOfThreads)
{
    for (const int method : {SV_LZH, SV_BWT, SV_PPM}) {
        const Bytes stream = CrunchOn(1, method, kOptions[0], nullptr);
        std::vector<std::pair<std::string, Bytes>> damaged;
        for (const size_t bit : DamageBits(stream))
            damaged.emplace_back("bit " + std::to_string(bit), Flipped(stream, bit));
        for (const size_t length : {stream.size() / 3, stream.size() - 3})
            damaged.emplace_back("cut at " + std::to_string(length),
                                 Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length)));
        // The start of a full block, as the method writes it, planted in the
        // middle of another block: found, decoded on speculation, dropped.
        Bytes planted = stream;
        const uint8_t fourth = method == SV_LZH ? 0x20 : method == SV_PPM ? 0x0C : 0x00;
        const uint8_t start[] = {0x88, 0x00, 0x00, fourth, 0, 0, 0, 0, 0, 0};
        std::copy(std::begin(start), std::end(start), planted.begin() + static_cast<std::ptrdiff_t>(stream.size() / 4));
        damaged.emplace_back("a block's start planted", planted);

        for (const auto& [name, bytes] : damaged) {
            const std::string what = std::string(sv_method_name(method)) + ", " + name;
            const Decoded one = Pull(bytes, 1 << 20, 2, 1);
            for (const int threads : kThreadCounts)
                ExpectSameDecoding(Pull(bytes, 1 << 20, 2, threads), one, what + " on " + std::to_string(threads));
        }
    }
}

// A stream cut into blocks of other lengths than the full one, as another
// writer may: each block is decoded from where the one before it ends.
// With `claimed` set, the stream goes on with a block that claims that
// many bytes and holds a few.
Bytes ShortBlocksStream(int method, const std::vector<int>& lengths, int claimed = -1)
{
    Report report;
    BlockEncoder coder(report);
    BitWriter out;
    for (const char c : std::string("SCr") + static_cast<char>('0' + method))
        out.PutByte(c);
    const BlockSettings settings{method, 3, false};
    const Bytes input = RepeatedData(size_t{4} << 21);
    size_t at = 0;
    for (const int n : lengths) {
        Bytes block(input.begin() + static_cast<std::ptrdiff_t>(at), input.begin() + static_cast<std::ptrdiff_t>(at + n));
        EXPECT_TRUE(EncodeStreamBlock(coder, report, out, block.data(), n, settings, 1));
        at += static_cast<size_t>(n);
    }
    if (claimed >= 0) {
        out.PutBit(1);
        out.PutBits(25, static_cast<uint32_t>(claimed));
        for (int i = 0; i < 64; i++)
            out.PutBits(8, 0x5A);
    }
    out.PutBit(0);
    out.AlignToByte();
    return Bytes(out.Data(), out.Data() + out.WholeBytes());
}

TEST(StreamThreads, BlocksOfAnyLengthAreFollowedFromTheOneBefore)
{
    const std::vector<int> lengths = {300'000, 1, 0, 555'555, 2'000, 400'000};
    for (const int method : {SV_LZH, SV_BWT, SV_PPM}) {
        const Bytes stream = ShortBlocksStream(method, lengths);
        const Decoded one = Pull(stream, 1 << 20, 2, 1);
        ASSERT_EQ(one.status, SV_OK) << one.error;
        EXPECT_EQ(one.out.size(), 1'257'556u);
        for (const int threads : kThreadCounts)
            ExpectSameDecoding(Pull(stream, 1 << 20, 2, threads), one, std::to_string(threads) + " threads");
    }
}

// Blocks whose memory the limit cannot hold on several threads: fewer
// threads, said at -v; a block that outgrows its share is decoded again
// alone, and fails (or not) as on one thread.
TEST(StreamThreads, TheMemoryLimitCoversAllThreads)
{
    std::string messages;
    sv_settings s = Settings(SV_BWT, &messages, 1);
    s.threads = 8;
    s.memory_limit = 70 << 20;  // one coder's share and a little
    const Bytes stream = Crunch(ThreeBlocks(), s);
    EXPECT_NE(messages.find("Coding on 1 threads of 8, within the memory limit\n"), std::string::npos) << messages;
    s.threads = 1;
    EXPECT_EQ(Crunch(ThreeBlocks(), s), stream);

    // Two full LZH blocks, then one that claims 30 MiB: a limit that leaves
    // room for four threads' shares, but not for that block's buffer.
    const Bytes hostile = ShortBlocksStream(SV_LZH, {1 << 21, 1 << 21}, 30 << 20);
    sv_settings limited = Settings(SV_LZH);
    limited.memory_limit = 24 << 20;
    const auto decode = [&](int threads) {
        Decoded d;
        limited.message = CollectMessage;
        limited.message_user = &d.messages;
        limited.threads = threads;
        sorvanne::Decoder dec(sv_decoder_new(&limited, AppendBytes, &d.out));
        MemorySource source{&hostile, 0, 1 << 20};
        d.status = sv_decoder_run(dec.get(), ReadPiece, &source);
        d.damaged = sv_decoder_damaged_blocks(dec.get());
        d.error = sv_decoder_error(dec.get());
        return d;
    };
    const Decoded one = decode(1);
    EXPECT_EQ(one.status, SV_MEMORY_LIMIT);
    EXPECT_EQ(one.out.size(), size_t{2} << 21);
    ExpectSameDecoding(decode(4), one, "past the limit");
}

constexpr size_t kBlock = size_t{1} << 21;

// Four full blocks, each decoded once on two threads, as the crew counts
// them at -v 2: a find that was no block's start, or a result given up for
// room, would show. PPM's code is rich in zero runs, and so in false finds.
TEST(StreamThreads, FourFullBlocksAreDecodedOnceOnTwoThreads)
{
    const Bytes input = RepeatedData(4 * kBlock);
    for (const int method : {SV_LZH, SV_BWT, SV_PPM}) {
        const Bytes stream = Crunch(input, Settings(method));
        const Decoded d = Pull(stream, 1 << 20, 2, 2);
        ASSERT_EQ(d.status, SV_OK) << d.error;
        ASSERT_EQ(d.out, input);
        EXPECT_NE(d.messages.find("Threads = 2, BlocksDecoded = 4, Dropped = 0, FalseFinds = 0, Superseded = 0\n"),
                  std::string::npos)
            << sv_method_name(method) << ": " << d.messages.substr(d.messages.rfind("CRC"));
    }
}

// At the top level, PPM's order is chosen on the first block and every
// block is coded at it: the decoder's search for full blocks, which checks
// each find's order against the first block's, still finds every block,
// and the stream is the same on any number of threads.
TEST(StreamThreads, TopLevelPpmBlocksAreFoundOnTwoThreads)
{
    const Bytes input = RepeatedData(2 * kBlock + 1000);
    sv_settings s = Settings(SV_PPM);
    s.level = SV_LEVEL_MAX;
    s.threads = 1;
    const Bytes stream = Crunch(input, s);
    s.threads = 2;
    EXPECT_EQ(Crunch(input, s), stream);
    // Not the default order, or the choice would prove nothing.
    constexpr size_t kOrderBit = 32 + 1 + 25;
    EXPECT_NE((stream.at(kOrderBit / 8) >> (8 - 4 - kOrderBit % 8)) & 15, 3);
    const Decoded d = Pull(stream, 1 << 20, 2, 2);
    ASSERT_EQ(d.status, SV_OK) << d.error;
    ASSERT_EQ(d.out, input);
    EXPECT_NE(d.messages.find("Threads = 2, BlocksDecoded = 3, Dropped = 0, FalseFinds = 0, Superseded = 0\n"),
              std::string::npos)
        << d.messages.substr(d.messages.rfind("CRC"));
}

// The bit where block `k` (from 0) of `stream`, the crunched `input`,
// starts: blocks do not depend on what follows them, so the stream of the
// blocks before it is the same up to there, where it has its end bit.
size_t BlockStart(const Bytes& input, const Bytes& stream, size_t k, int method)
{
    const Bytes before = Crunch(Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(k * kBlock)),
                                Settings(method));
    size_t bit = 0;
    while (((before[bit / 8] ^ stream[bit / 8]) >> (7 - bit % 8) & 1) == 0)
        bit++;
    return bit;
}

// 32 bytes of `stream` from byte `at` on overwritten.
Bytes Smudged(Bytes stream, size_t at)
{
    for (size_t i = 0; i < 32; i++)
        stream[at + i] = static_cast<uint8_t>(0x5A + 37 * i);
    return stream;
}

// Damage that hides where the next block starts: the decoder searches for
// the next intact full block, says what was lost, and goes on; every intact
// block is in the output, in order, on any number of threads and pushed.
// Damage that leaves the next block where it should start is reported, and
// the damaged block's bytes go out, as always.
TEST(StreamThreads, DecodingGoesOnAtTheNextIntactBlockAfterDamage)
{
    const Bytes input = RepeatedData(4 * kBlock);
    const Bytes stream = Crunch(input, Settings(SV_LZH));
    std::vector<size_t> starts;
    for (size_t k = 0; k < 4; k++)
        starts.push_back(k == 0 ? 32 : BlockStart(input, stream, k, SV_LZH));
    starts.push_back(8 * stream.size() - 8);  // near the end bit
    const auto inside = [&](size_t k) { return (starts[k] + starts[k + 1]) / 16; };
    const auto blocks = [&](std::initializer_list<size_t> which) {
        Bytes out;
        for (const size_t k : which)
            out.insert(out.end(), input.begin() + static_cast<std::ptrdiff_t>(k * kBlock),
                       input.begin() + static_cast<std::ptrdiff_t>((k + 1) * kBlock));
        return out;
    };
    const auto goingOn = [&](size_t block, size_t k) {
        const std::string digits = std::to_string(starts[k]);
        std::string bit;
        for (size_t i = 0; i < digits.size(); i++) {
            if (i > 0 && (digits.size() - i) % 3 == 0)
                bit.push_back(',');
            bit.push_back(digits[i]);
        }
        return "ERROR : Block " + std::to_string(block) + " damaged: 2,097,152 bytes lost; going on at bit " + bit + " !\n";
    };
    struct Case {
        std::string name;
        Bytes damaged;
        Bytes out;      // the output, or its start when the last block is damaged
        std::string last;  // the last message
    };
    const std::vector<Case> cases = {
        {"a checksum", Flipped(stream, starts[2] - 1), input, "ERROR : Bad CRC"},
        {"block 2", Smudged(stream, inside(1)), blocks({0, 2, 3}), goingOn(2, 2)},
        {"blocks 2 and 3", Smudged(Smudged(stream, inside(1)), inside(2)), blocks({0, 3}), goingOn(2, 3)},
        {"the last block", Smudged(stream, inside(3)), blocks({0, 1, 2}),
         "ERROR : Block 4 damaged: no intact block after it !\n"},
    };
    for (const Case& c : cases) {
        const Decoded one = Pull(c.damaged, 1 << 20, 0, 1);
        EXPECT_EQ(one.status, SV_DAMAGED) << c.name << ": " << one.error;
        EXPECT_EQ(one.error, "") << c.name;
        EXPECT_GE(one.damaged, 1u) << c.name;
        ASSERT_GE(one.out.size(), c.out.size()) << c.name;
        EXPECT_TRUE(std::equal(c.out.begin(), c.out.end(), one.out.begin())) << c.name;
        EXPECT_EQ(one.out.size() == c.out.size(), c.name != "the last block") << c.name;
        const size_t lastLine = one.messages.rfind("ERROR : ");
        EXPECT_EQ(one.messages.compare(lastLine, c.last.size(), c.last), 0) << c.name << ":\n" << one.messages;
        for (const int threads : {2, 3})
            ExpectSameDecoding(Pull(c.damaged, 1 << 20, 0, threads), one, c.name + " on " + std::to_string(threads));
        ExpectSameDecoding(Push(c.damaged, 100'003), one, c.name + " pushed");
    }
}

// Every place the pattern of a full block's start is put, at any bit and
// across the pieces the input comes in, is found once.
TEST(StreamThreads, TheScannerFindsEveryFullBlockStart)
{
    for (const size_t piece : {1, 3, 7, 4096}) {
        Bytes data = RandomBytes(20'000, 99, 2);  // zeros and ones: no pattern by chance
        for (Bytes::value_type& b : data)
            b = b != 0 ? 0xFF : 0x55;
        std::vector<uint64_t> planted;
        for (uint64_t bit = 40; bit + 64 < 8 * data.size(); bit += 8 * 997 + 3) {
            for (int i = 0; i < kFullBlockBits; i++) {
                const uint64_t at = bit + static_cast<uint64_t>(i);
                const bool one = (kFullBlockPattern >> (kFullBlockBits - 1 - i) & 1) != 0;
                if (one)
                    data[at / 8] |= static_cast<uint8_t>(0x80 >> at % 8);
                else
                    data[at / 8] &= static_cast<uint8_t>(~(0x80 >> at % 8));
            }
            planted.push_back(bit);
        }
        FullBlockScanner scanner;
        std::vector<uint64_t> found;
        for (size_t at = 0; at < data.size(); at += piece)
            scanner.Scan(data.data() + at, std::min(piece, data.size() - at), &found);
        EXPECT_EQ(found, planted) << "pieces of " << piece;
    }
}

}  // namespace
