// SPDX-License-Identifier: MIT
// The choices the encoder makes from the data above the default level:
// PPM's order and the delta distance. Whatever they choose, streams and
// archives decode with the library's own decoder, and come out the same on
// any number of threads; below the levels that choose, -1 writes exactly
// what order 3 and no filter write.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "api_util.h"
#include "block/block_coder.h"
#include "block/checksum.h"
#include "block/data_choices.h"
#include "foundation/memory.h"
#include "framing/archive_format.h"
#include "framing/stream_block.h"
#include "ppm_util.h"
#include "sorvanne.h"
#include "test_util.h"

namespace {

void PutLittle(Bytes& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// `count` frames of little-endian 16-bit samples, one per channel, each
// channel a wave of its own with a little noise: a sample lies near the
// one 2 * channels bytes before it, and nowhere else.
Bytes Samples16(size_t count, int channels)
{
    Bytes out;
    uint32_t noise = 1;
    for (size_t i = 0; i < count; i++) {
        for (int c = 0; c < channels; c++) {
            noise = noise * 1103515245u + 12345u;
            const double t = static_cast<double>(i);
            const double wave = 3000 * std::sin(t * (0.01 + 0.013 * c)) + 800 * std::sin(t * (0.041 + 0.02 * c));
            const int sample = static_cast<int>(wave) + static_cast<int>(noise >> 27) - 16;
            PutLittle(out, static_cast<uint32_t>(sample), 2);
        }
    }
    return out;
}

// `count` records of `fields` little-endian 32-bit counters, each rising by
// small steps of its own: a slowly varying table.
Bytes Counters(size_t count, int fields)
{
    std::vector<uint32_t> value(static_cast<size_t>(fields));
    for (int f = 0; f < fields; f++)
        value[static_cast<size_t>(f)] = 1'000'003u * static_cast<uint32_t>(f + 1);
    Bytes out;
    uint32_t x = 7;
    for (size_t r = 0; r < count; r++) {
        for (int f = 0; f < fields; f++) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            value[static_cast<size_t>(f)] += x % (16u << (2 * f));
            PutLittle(out, value[static_cast<size_t>(f)], 4);
        }
    }
    return out;
}

Bytes Text(size_t size)
{
    Bytes text = ReadDataFile("alice29.txt");
    text.resize(size);
    return text;
}

Bytes Joined(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

BlockSettings AtLevel(int method, int level, int order = -1)
{
    BlockSettings s;
    s.Method = method;
    s.Order = order;
    s.Level = level;
    return s;
}

// ---- The delta distance ----

struct DeltaCase {
    const char* Name;
    Bytes Data;
    int Method;
    int Most;  // what the container holds
    int Expected;
};

TEST(DeltaGuess, FindsTheDistanceOfTheSamplesAndNoneInText)
{
    const DeltaCase cases[] = {
        {"16-bit mono", Samples16(40'000, 1), kLZH, kMaxStreamDelta, 2},
        {"16-bit stereo", Samples16(20'000, 2), kBWT, kMaxStreamDelta, 4},
        {"16-bit stereo", Samples16(20'000, 2), kPPM, kMaxMemberDelta, 4},
        {"32-bit counters", Counters(20'000, 1), kPPM, kMaxStreamDelta, 4},
        {"32-bit counters", Counters(20'000, 1), kLZH, kMaxMemberDelta, 4},
        // Beyond what a stream holds: records of 12 bytes.
        {"records of three counters", Counters(8'000, 3), kLZH, kMaxMemberDelta, 12},
        {"records of three counters", Counters(8'000, 3), kBWT, kMaxMemberDelta, 12},
        {"text", Text(100'000), kLZH, kMaxMemberDelta, 0},
        {"text", Text(100'000), kBWT, kMaxStreamDelta, 0},
        {"text", Text(100'000), kPPM, kMaxMemberDelta, 0},
        {"one byte", Bytes{42}, kLZH, kMaxStreamDelta, 0},
        {"nothing", Bytes{}, kPPM, kMaxMemberDelta, 0},
    };
    for (const DeltaCase& c : cases) {
        const std::string what =
            std::string(c.Name) + ", " + MethodName(c.Method) + ", up to " + std::to_string(c.Most);
        CapturedReport report(2);
        // None below the guessing levels; the same guess at all of them.
        for (const int level : {kDeltaGuessLevel - 1, kDeltaGuessLevel, kMaxLevel}) {
            const int expected = level >= kDeltaGuessLevel ? c.Expected : 0;
            EXPECT_EQ(GuessDelta(report, AtLevel(c.Method, level), c.Data.data(), c.Data.size(), c.Most), expected)
                << what << " at level " << level;
            // Sample codings say nothing and keep no failure.
            EXPECT_EQ(report.Text(), "") << what;
            EXPECT_FALSE(report.Failed()) << what;
        }
    }
    // STORE filters nothing.
    Report report;
    const Bytes stereo = Samples16(20'000, 2);
    EXPECT_EQ(GuessDelta(report, AtLevel(kStore, kMaxLevel), stereo.data(), stereo.size(), kMaxMemberDelta), 0);
}

// ---- PPM's order ----

TEST(OrderChoice, AnOrderGivenIsKeptAndMinusOneIsOrderThreeBelowTheChoosingLevels)
{
    const Bytes text = Text(20'000);
    Report report;
    for (int level = kMinLevel; level <= kMaxLevel; level++) {
        for (const int order : {0, 3, 7, 15}) {
            EXPECT_EQ(ChooseOrder(report, AtLevel(kPPM, level, order), text.data(), text.size(), 0), order);
        }
        if (level < kOrderChoiceLevel) {
            EXPECT_EQ(ChooseOrder(report, AtLevel(kPPM, level), text.data(), text.size(), 0), 3);
        }
        // The other methods read no order.
        EXPECT_EQ(ChooseOrder(report, AtLevel(kBWT, level), text.data(), text.size(), 0), 3);
    }
}

// On a file whose sizes do not fall and rise over the orders (a table of
// records codes worse at 6 to 10 than at 5, best at 11 and up), and on
// text: the order chosen at the top level codes within 1% of the best.
TEST(OrderChoice, TheTopLevelCodesWithinOnePercentOfTheBestOrder)
{
    for (const char* name : {"kennedy-head.xls", "alice29.txt", "sum"}) {
        const Bytes data = ReadDataFile(name);
        size_t best = SIZE_MAX;
        std::vector<size_t> sizes;
        for (int order = 0; order <= PpmModel::kMaxOrder; order++) {
            sizes.push_back(PPMData(data, order).size());
            best = std::min(best, sizes.back());
        }
        Report report;
        const int chosen = ChooseOrder(report, AtLevel(kPPM, kMaxLevel), data.data(), data.size(), 0);
        ASSERT_GE(chosen, 0);
        ASSERT_LE(chosen, PpmModel::kMaxOrder);
        EXPECT_LE(sizes[static_cast<size_t>(chosen)], best + best / 100) << name << ": order " << chosen;
        // The same order however many threads code the sample's orders.
        for (const int threads : {2, 5})
            EXPECT_EQ(ChooseOrder(report, AtLevel(kPPM, kMaxLevel), data.data(), data.size(), 0, threads), chosen)
                << name << " on " << threads;
    }
}

// A block that its sample holds whole is coded once, by the choice: its
// data is what coding it at the order chosen writes, and what the coder
// writes at -v 2, where it codes the block again to tell the model's size.
TEST(OrderChoice, ASmallBlockIsCodedAsAtTheOrderChosen)
{
    const Bytes text = Text(50'000);
    const BlockSettings top = AtLevel(kPPM, kMaxLevel);
    const auto coded = [&](const BlockSettings& settings, int verbose) {
        CapturedReport report(verbose);
        BlockEncoder coder(report);
        BitWriter out;
        out.PutBits(3, 5);  // the data starts anywhere
        Bytes block = text;
        EXPECT_TRUE(coder.EncodeBlock(out, block.data(), static_cast<int>(block.size()), settings));
        EXPECT_EQ(coder.LastOrder(), ChooseOrder(report, top, text.data(), text.size(), 0));
        return BytesOf(out);
    };
    Report report;
    const int chosen = ChooseOrder(report, top, text.data(), text.size(), 0);
    const Bytes given = coded(AtLevel(kPPM, kMaxLevel, chosen), 0);
    EXPECT_EQ(coded(top, 0), given);
    EXPECT_EQ(coded(top, 2), given);
}

// The order chosen is coded on the data as the delta filter leaves it.
TEST(OrderChoice, IsMadeOnTheFilteredData)
{
    const Bytes samples = Samples16(30'000, 1);
    Bytes filtered = samples;
    DeltaEncode(filtered.data(), filtered.size(), 2);
    Report report;
    const BlockSettings top = AtLevel(kPPM, kMaxLevel);
    EXPECT_EQ(ChooseOrder(report, top, samples.data(), samples.size(), 2),
              ChooseOrder(report, top, filtered.data(), filtered.size(), 0));
}

// Under a memory limit the choice stays with the orders whose coder share
// fits, and gives back all it took.
TEST(OrderChoice, StaysWithinTheMemoryLimit)
{
    const Bytes text = Text(150'000);
    const int n = static_cast<int>(text.size());
    const int unlimited = [&] {
        Report report;
        return ChooseOrder(report, AtLevel(kPPM, kMaxLevel), text.data(), text.size(), 0);
    }();
    ASSERT_GT(unlimited, 2);
    MemoryBudget budget(PpmFacts::CoderShare(n, 2));
    Report report;
    report.SetBudget(&budget);
    for (const int threads : {1, 3}) {
        const int chosen = ChooseOrder(report, AtLevel(kPPM, kMaxLevel), text.data(), text.size(), 0, threads);
        EXPECT_LE(chosen, 2) << threads;
        EXPECT_EQ(budget.InUse(), 0u) << threads;
        EXPECT_FALSE(report.Failed()) << threads;
        EXPECT_LE(CoderShare(AtLevel(kPPM, kMaxLevel, chosen), n, true), budget.Limit());
    }
    // A sample that does not fit at all is the coder's failure.
    MemoryBudget tiny(uint64_t{1} << 20);
    Report starved;
    starved.SetBudget(&tiny);
    ChooseOrder(starved, AtLevel(kPPM, kMaxLevel), text.data(), text.size(), 0);
    EXPECT_EQ(starved.GetStatus(), Status::kMemoryLimit);
    EXPECT_EQ(tiny.InUse(), 0u);
    // Before the choice, a coder is sized for the highest order it may pick.
    EXPECT_EQ(CoderShare(AtLevel(kPPM, kMaxLevel), n, true), PpmFacts::CoderShare(n, PpmModel::kMaxOrder));
    EXPECT_EQ(CoderShare(AtLevel(kPPM, kDefaultLevel), n, true), PpmFacts::CoderShare(n, 3));
}

// ---- Streams and archives at every level ----

// Text, then 16-bit samples, more of them: one block, whose sample holds
// both, and which codes smaller behind the filter.
const Bytes& Mixed()
{
    static const Bytes mixed = Joined(Text(16'000), Samples16(6'000, 2));
    return mixed;
}

// The PPM order field of a stream's first block.
int StreamOrder(const Bytes& stream)
{
    constexpr size_t kOrderBit = 32 + 1 + 25;
    return (stream.at(kOrderBit / 8) >> (8 - 4 - kOrderBit % 8)) & 15;
}

struct StreamCase {
    int Method;
    int Order;
    int Delta;
};

class LevelStreams : public testing::TestWithParam<int> { };

TEST_P(LevelStreams, DecodeToTheInputAndAreTheSameOnAnyNumberOfThreads)
{
    const int level = GetParam();
    const Bytes& input = Mixed();
    const StreamCase cases[] = {
        {SV_PPM, -1, 0}, {SV_PPM, -1, -1}, {SV_PPM, 5, -1}, {SV_LZH, -1, -1}, {SV_BWT, -1, -1}, {SV_STORE, -1, -1},
    };
    // The guess, and the order chosen on the input as it is and as the guess
    // filters it.
    Report report;
    const BlockSettings block = AtLevel(kPPM, level);
    const int guess = GuessDelta(report, block, input.data(), input.size(), kMaxStreamDelta);
    EXPECT_EQ(guess, level >= kDeltaGuessLevel ? 4 : 0);
    int chosen[2];
    chosen[0] = ChooseOrder(report, block, input.data(), input.size(), 0);
    chosen[1] = ChooseOrder(report, block, input.data(), input.size(), guess);
    for (const StreamCase& c : cases) {
        const std::string what = std::string(sv_method_name(c.Method)) + " order " + std::to_string(c.Order) +
            " delta " + std::to_string(c.Delta) + " at level " + std::to_string(level);
        std::string messages;
        sv_settings s = Settings(c.Method, &messages);
        s.level = level;
        s.order = c.Order;
        s.delta = c.Delta;
        s.threads = 1;
        const Bytes one = Crunch(input, s);
        EXPECT_EQ(messages, "") << what;
        s.threads = 3;
        EXPECT_EQ(Crunch(input, s, 30'000), one) << what;
        for (const int threads : {1, 3}) {
            const Decoded d = Pull(one, 1 << 20, 0, threads);
            ASSERT_EQ(d.status, SV_OK) << what << ": " << d.error;
            EXPECT_EQ(d.messages, "") << what;
            EXPECT_TRUE(d.out == input) << what << " on " << threads;
        }
        // The order the stream records is the one chosen on its data as
        // filtered.
        if (c.Method == SV_PPM) {
            EXPECT_EQ(StreamOrder(one), c.Order == -1 ? chosen[c.Delta == -1] : c.Order) << what;
        }
        if (level < kDeltaGuessLevel && c.Order != 5) {
            // Order 3 and no filter, as the format has always been written.
            s.order = 3;
            s.delta = 0;
            EXPECT_TRUE(Crunch(input, s) == one) << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, LevelStreams, testing::Range(int{SV_LEVEL_MIN}, int{SV_LEVEL_MAX} + 1));

// Archives: the members' files, each read whole.
struct Files {
    std::vector<std::pair<std::string, Bytes>> Items;
    std::vector<MemorySource> Sources;
};

int NextItem(void* user, uint64_t index, sv_add_item* item)
{
    auto* const files = static_cast<Files*>(user);
    if (index >= files->Items.size())
        return 0;
    const auto& [name, bytes] = files->Items[index];
    files->Sources[index] = MemorySource{&bytes, 0, SIZE_MAX};
    *item = sv_add_item{name.data(), name.size(), bytes.size(), ReadPiece, &files->Sources[index]};
    return 1;
}

int AddedTurn(void*, uint64_t, sv_turn turn, sv_status status, const char* error, const sv_member*)
{
    EXPECT_TRUE(turn == SV_TURN_BEGIN || status == SV_OK) << error;
    return 0;
}

Bytes ArchiveOf(const std::vector<std::pair<std::string, Bytes>>& items, sv_settings s, int threads)
{
    Files files{items, std::vector<MemorySource>(items.size())};
    s.threads = threads;
    Bytes archive;
    sorvanne::ArchiveWriter writer(sv_archive_writer_new(&s, WriteAt, &archive, 0));
    EXPECT_EQ(sv_archive_add_all(writer.get(), NextItem, AddedTurn, &files), SV_OK);
    return archive;
}

class LevelArchives : public testing::TestWithParam<int> { };

TEST_P(LevelArchives, DecodeToTheFilesAndAreTheSameOnAnyNumberOfThreads)
{
    const int level = GetParam();
    // The first member's guess stands for every member.
    const std::vector<std::pair<std::string, Bytes>> items = {
        {"records", Counters(6'000, 3)}, {"text", Text(40'000)}, {"empty", {}}, {"samples", Samples16(10'000, 2)}};
    // PPM's order chosen for each member, then given.
    const std::pair<int, int> methods[] = {{SV_PPM, -1}, {SV_PPM, 2}, {SV_LZH, -1}, {SV_BWT, -1}};
    for (const auto& [method, order] : methods) {
        const std::string what = std::string(sv_method_name(method)) + " order " + std::to_string(order) +
            " at level " + std::to_string(level);
        sv_settings s = Settings(method);
        s.level = level;
        s.order = order;
        s.delta = -1;
        const Bytes one = ArchiveOf(items, s, 1);
        EXPECT_EQ(ArchiveOf(items, s, 3), one) << what;

        sv_status status;
        sorvanne::ArchiveReader reader(sv_archive_open(&s, ReadAt, const_cast<Bytes*>(&one), one.size(), &status));
        ASSERT_EQ(status, SV_OK) << what;
        sv_member m;
        sv_member_init(&m);
        size_t k = 0;
        for (; sv_archive_next(reader.get(), &m) == SV_WALK_MEMBER; k++) {
            ASSERT_LT(k, items.size()) << what;
            EXPECT_EQ(m.delta, level >= kDeltaGuessLevel ? 12 : 0) << what << ", " << items[k].first;
            Bytes out;
            EXPECT_EQ(sv_archive_extract(reader.get(), AppendBytes, &out), SV_OK)
                << what << ": " << sv_archive_error(reader.get());
            EXPECT_TRUE(out == items[k].second) << what << ", " << items[k].first;
            // A PPM member's data starts with its order.
            if (method == SV_PPM && m.file_size > 0) {
                const int recorded = one.at(m.offset + m.header_size) >> 4;
                if (order != -1 || level < kOrderChoiceLevel) {
                    EXPECT_EQ(recorded, order == -1 ? 3 : order) << what << ", " << items[k].first;
                }
            }
        }
        EXPECT_EQ(k, items.size()) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, LevelArchives, testing::Range(int{SV_LEVEL_MIN}, int{SV_LEVEL_MAX} + 1));

}  // namespace
