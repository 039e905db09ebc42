// SPDX-License-Identifier: MIT
// The arithmetic coder, driven directly: exact bits of short runs, and runs
// of random events decoded back with a field written right behind them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_util.h"
#include "entropy/arith.h"
#include "test_util.h"

namespace {

struct Event {
    int low, high, total;
};

constexpr uint32_t kTrailer = 0x1A5;  // 9 bits written right behind a run
constexpr int kTrailerBits = 9;

// The run of `events`, then the trailer, then zero padding to a byte.
Bytes EncodeRun(const std::vector<Event>& events)
{
    BitWriter out;
    AriEncoder coder;
    coder.Start(out);
    for (const Event& e : events)
        coder.Encode(e.low, e.high, e.total);
    coder.Finish();
    out.PutBits(kTrailerBits, kTrailer);
    return BytesOf(out);
}

// The expected stream for a run whose bits are `bits` ('0'/'1').
Bytes Expected(const std::string& bits)
{
    HandBits w;
    for (const char b : bits)
        w.PutBit(b == '1');
    w.Put(kTrailerBits, kTrailer);
    return w.Data();
}

// The division-free probe tells the same as the count, at the cumulative
// counts around it and at both ends.
void ExpectProbeAgrees(const AriDecoder& coder, int total, int count)
{
    const AriDecoder::CountProbe probe = coder.ProbeCount(total);
    for (const int cum : {0, count - 1, count, count + 1, total}) {
        if (cum < 0 || cum > total)
            continue;
        EXPECT_EQ(probe.Exceeds(cum), cum > count) << "cum " << cum << " count " << count << " total " << total;
    }
}

// Decodes `events` from `stream`, checking each count against its interval,
// and returns the trailer read right after Finish.
uint32_t DecodeRun(const Bytes& stream, const std::vector<Event>& events)
{
    CapturedReport report;
    BitReader in(stream.data(), stream.size(), &report);
    AriDecoder coder;
    coder.Start(in);
    for (size_t i = 0; i < events.size(); i++) {
        const Event& e = events[i];
        const int count = coder.GetCount(e.total);
        EXPECT_TRUE(count >= e.low && count < e.high) << "event " << i << " count " << count;
        ExpectProbeAgrees(coder, e.total, count);
        coder.Decode(e.low, e.high, e.total);
    }
    coder.Finish();
    const uint32_t trailer = in.GetBits(kTrailerBits);
    EXPECT_FALSE(report.Failed()) << report.FailureText();
    return trailer;
}

const std::string kZeros16(16, '0');

// `count` events of exactly the middle quarters, then `then`.
std::vector<Event> Underflows(int count, std::vector<Event> then)
{
    std::vector<Event> events(static_cast<size_t>(count), Event{1, 3, 4});
    events.insert(events.end(), then.begin(), then.end());
    return events;
}

TEST(ArithCoder, ShortRunsGiveTheirExactBits)
{
    const struct {
        const char* name;
        std::vector<Event> events;
        std::string bits;
    } cases[] = {
        {"empty run", {}, kZeros16},
        {"(0,1,2) settles a 0, no flush", {{0, 1, 2}}, "0" + kZeros16},
        {"(1,2,2) settles a 1, no flush", {{1, 2, 2}}, "1" + kZeros16},
        {"(1,2,3) one underflow, flush 0 1 1", {{1, 2, 3}}, "011" + kZeros16},
        {"[0,32768) writes a 0", {{0, 2, 4}}, "0" + kZeros16},
        {"[32768,65536) writes a 1", {{2, 4, 4}}, "1" + kZeros16},
        // Ends on the full interval with underflow steps pending: the flush
        // writes its 0 and the pending 1s.
        {"[16384,49152) ends full with one pending", {{1, 3, 4}}, "01" + kZeros16},
        {"two nested underflows end full", {{1, 3, 4}, {1, 3, 4}}, "011" + kZeros16},
        {"settled bits, then underflow to full", {{0, 1, 2}, {1, 3, 4}}, "001" + kZeros16},
        {"underflow then settle a 1", {{1, 3, 4}, {2, 4, 4}}, "10" + kZeros16},
        // [1, 3) of 3 leaves Low > 0 and High = Top: the flush writes a 1.
        {"High ends at Top", {{1, 3, 3}}, "1" + kZeros16},
        // Pending runs longer than one PutBits takes.
        {"thirty underflows then a 1", Underflows(30, {{2, 4, 4}}), "1" + std::string(30, '0') + kZeros16},
        {"thirty underflows end full", Underflows(30, {}), "0" + std::string(30, '1') + kZeros16},
    };
    for (const auto& c : cases) {
        const Bytes stream = EncodeRun(c.events);
        EXPECT_EQ(stream, Expected(c.bits)) << c.name;
        EXPECT_EQ(DecodeRun(stream, c.events), kTrailer) << c.name;
    }
}

TEST(ArithCoder, DecoderStartsWithTheSpecifiedLookAhead)
{
    const Bytes stream = EncodeRun({{1, 2, 3}});
    BitReader in(stream.data(), stream.size(), nullptr);
    AriDecoder coder;
    coder.Start(in);  // Value = 0x6000
    EXPECT_EQ(coder.GetCount(3), 1);
    EXPECT_EQ(coder.GetCount(16383), (0x6001 * 16383 - 1) / 65536);
}

// Deterministic events of every shape: wide and narrow totals, count 1 at
// either end of the range, and the exact middle quarters now and then.
std::vector<Event> RandomEvents(uint32_t seed, int count, bool endInMiddle)
{
    std::vector<Event> events;
    uint32_t x = seed | 1;
    const auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (int i = 0; i < count; i++) {
        const uint32_t kind = next() % 8;
        const int total = kind < 2 ? AriMaxTotal : 1 + static_cast<int>(next() % (kind < 5 ? 300 : AriMaxTotal));
        Event e{};
        if (kind == 0) {
            e = {0, 1, total};
        } else if (kind == 1) {
            e = {total - 1, total, total};
        } else if (kind == 2) {
            e = {1, 3, 4};
        } else {
            const int a = static_cast<int>(next() % static_cast<uint32_t>(total));
            const int b = static_cast<int>(next() % static_cast<uint32_t>(total));
            e = {a < b ? a : b, (a < b ? b : a) + 1, total};
        }
        events.push_back(e);
    }
    if (endInMiddle)
        events.push_back({1, 3, 4});
    return events;
}

// The coder's rules one shift at a time, as bits '0'/'1'.
std::string ReferenceBits(const std::vector<Event>& events)
{
    std::string bits;
    int low = 0, high = 0x10000, pending = 0;
    const auto output = [&](int b) {
        bits += static_cast<char>('0' + b);
        bits.append(static_cast<size_t>(pending), static_cast<char>('1' - b));
        pending = 0;
    };
    for (const Event& e : events) {
        const int width = high - low;
        high = low + width * e.high / e.total;
        low = low + width * e.low / e.total;
        for (;;) {
            if (high <= 0x8000) {
                output(0);
            } else if (low >= 0x8000) {
                output(1);
                low -= 0x8000, high -= 0x8000;
            } else if (low >= 0x4000 && high <= 0xC000) {
                pending++;
                low -= 0x4000, high -= 0x4000;
            } else {
                break;
            }
            low *= 2, high *= 2;
        }
    }
    if (low == 0 && high == 0x10000 && pending == 0) {
    } else if (low == 0) {
        output(0);
    } else if (high == 0x10000) {
        output(1);
    } else {
        pending++;
        output(low >= 0x4000 ? 1 : 0);
    }
    return bits + kZeros16;
}

TEST(ArithCoder, RandomRunsGiveTheBitsOfTheOneShiftRules)
{
    for (uint32_t seed = 1; seed <= 40; seed++) {
        const std::vector<Event> events = RandomEvents(seed * 104729, static_cast<int>(seed * 53 % 700), seed % 2 == 0);
        EXPECT_EQ(EncodeRun(events), Expected(ReferenceBits(events))) << "seed " << seed;
    }
}

TEST(ArithCoder, RandomRunsDecodeAndEndWhereTheEncoderStopped)
{
    for (uint32_t seed = 1; seed <= 60; seed++) {
        const std::vector<Event> events = RandomEvents(seed * 7919, static_cast<int>(seed * 37 % 500), seed % 3 == 0);
        const Bytes stream = EncodeRun(events);
        EXPECT_EQ(DecodeRun(stream, events), kTrailer) << "seed " << seed;
    }
}

// Runs of underflow steps longer than one write of pending bits, released
// by a 0, by a 1 and by several settled bits at once.
TEST(ArithCoder, LongUnderflowRunsReleaseEveryPendingBit)
{
    const Event releases[] = {{0, 1, 2}, {1, 2, 2}, {0, 1, 300}, {299, 300, 300}};
    for (const int run : {24, 25, 26, 40, 70}) {
        for (const Event& release : releases) {
            std::vector<Event> events(static_cast<size_t>(run), Event{1, 3, 4});
            events.push_back(release);
            const std::vector<Event> tail = RandomEvents(static_cast<uint32_t>(run), 50, false);
            events.insert(events.end(), tail.begin(), tail.end());
            const Bytes stream = EncodeRun(events);
            EXPECT_EQ(stream, Expected(ReferenceBits(events))) << "run " << run;
            EXPECT_EQ(DecodeRun(stream, events), kTrailer) << "run " << run;
        }
    }
}

// The narrowing divides by the total with a multiplication; the quotient
// must be exact for every product it forms (below 2^30), in particular
// just below and at each multiple of the total and at the top of the range.
TEST(ArithCoder, NarrowingDivisionIsExact)
{
    int wrong = 0;
    for (int total = 1; total <= AriMaxTotal; total++) {
        // The largest n with the largest remainder is the hardest case.
        const int top = (1 << 30) - 1;
        const int hardest = top - (top - (total - 1)) % total;
        for (const int n : {top, top - 1, hardest, hardest - 1, hardest - total})
            wrong += AriDivide(n, total) != n / total;
        for (int q = 0; q <= top / total; q += 1 + q / 3) {
            const int n = q * total;
            wrong += AriDivide(n, total) != q;
            if (n > 0)
                wrong += AriDivide(n - 1, total) != q - 1;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// A run cut short fails the reader's report as a read of single bits, and
// decoding goes on over zero bits without leaving the coder's range.
TEST(ArithCoder, RunCutShortFailsAsABitRead)
{
    const std::vector<Event> events = RandomEvents(99, 400, false);
    const Bytes stream = EncodeRun(events);
    const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
    CapturedReport report;
    BitReader in(cut.data(), cut.size(), &report);
    AriDecoder coder;
    coder.Start(in);
    for (const Event& e : events) {
        const int count = coder.GetCount(e.total);
        ASSERT_TRUE(count >= 0 && count <= e.total);
        ExpectProbeAgrees(coder, e.total, count);
        coder.Decode(e.low, e.high, e.total);
    }
    EXPECT_EQ(report.GetStatus(), Status::kDamaged);
    EXPECT_STREQ(report.FailureText(), "GetBit(): unexpected EOF in input stream");
}

}  // namespace
