// SPDX-License-Identifier: MIT
// The PPM data of a block, bit for bit: the coder's output is compared with
// the events of a plain model written here from the format's rules (singly
// linked move-to-front lists, nodes with a count and a Total gauge), coded
// with the arithmetic coder.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "codec_util.h"
#include "entropy/arith.h"
#include "ppm/ppm.h"
#include "ppm_util.h"
#include "test_util.h"

namespace {

// One step of the arithmetic coder: the value takes the half-open interval low..high out of total.
// The defaulted equality lets whole event lists be compared in an expectation.
struct Event {
    int low, high, total;
    bool operator==(const Event&) const = default;
};

// A node plays two parts: symbol, count and next make it an entry in its parent's list, while
// children and total make it the context reached by that symbol.
struct RefNode {
    int symbol = 0;
    int count = 0;
    int total = 0;
    RefNode* children = nullptr;
    RefNode* next = nullptr;
};

// The events that code `data` with a model of order `order` (0..15).
std::vector<Event> ReferenceEvents(const Bytes& data, int order)
{
    // A deque keeps its elements in place when it grows at the end, so the raw pointers between
    // nodes stay valid; a vector would move them.
    std::deque<RefNode> pool;
    pool.emplace_back();
    // context[o] is the node reached by the last o symbols, with the root at 0. Entries above the
    // current position are still null, hence the o > pos tests before any use.
    RefNode* context[16] = {&pool.back()};
    std::vector<Event> events;
    for (int pos = 0; pos < static_cast<int>(data.size()); pos++) {
        const int c = data[pos];
        bool excluded[256] = {};
        bool coded = false;
        for (int o = order; o >= 0 && !coded; o--) {
            if (o > pos || context[o]->children == nullptr)
                continue;
            int s = 0, d = 0, low = -1, high = 0;
            for (RefNode* n = context[o]->children; n != nullptr; n = n->next) {
                // A count halved to 0 stays in the list but takes no part: it adds nothing to d
                // and is not excluded, so a lower order can still code the symbol.
                if (n->count == 0)
                    continue;
                // Counted before the exclusion test, so the escape's width also includes symbols
                // that a higher order has already ruled out.
                d++;
                if (excluded[n->symbol])
                    continue;
                excluded[n->symbol] = true;
                if (n->symbol == c)
                    low = s, high = s + n->count;
                s += n->count;
            }
            if (low >= 0) {
                events.push_back({low, high, s + d});
                coded = true;
            } else {
                // The escape lies above all the counts. If every live symbol was excluded earlier,
                // s is 0 and the escape fills the whole range, yet it is still an event.
                events.push_back({s, s + d, s + d});
            }
        }
        // Order -1: the symbols not excluded are equally likely, and r is the rank of c among
        // them.
        if (!coded) {
            int m = 0, r = 0;
            for (int b = 0; b < 256; b++) {
                m += !excluded[b];
                r += b < c && !excluded[b];
            }
            events.push_back({r, r + 1, m});
        }
        // Runs from the highest order down because each step overwrites context[o + 1], which must
        // have had its own update by then.
        for (int o = order; o >= 0; o--) {
            if (o > pos)
                continue;
            RefNode* x = context[o];
            int t = x->total;
            RefNode* prev = nullptr;
            RefNode* n = x->children;
            while (n != nullptr && n->symbol != c)
                prev = n, n = n->next;
            if (n == nullptr) {
                pool.emplace_back();
                n = &pool.back();
                n->symbol = c;
                n->next = x->children;
                x->children = n;
                t++;
            } else if (prev != nullptr) {
                prev->next = n->next;
                n->next = x->children;
                x->children = n;
            }
            n->count++;
            t++;
            // total only triggers the halving; the coded totals are summed afresh as s + d. A new
            // symbol adds 2 to it, a known one 1, but after halving it is the bare sum of counts:
            // 4001 becomes 2000 and 1 becomes 0.
            if (t > 4095) {
                t = 0;
                for (RefNode* k = x->children; k != nullptr; k = k->next)
                    t += k->count >>= 1;
            }
            x->total = t;
            if (o < order)
                context[o + 1] = n;
        }
    }
    return events;
}

Bytes CodeEvents(int order, const std::vector<Event>& events)
{
    BitWriter out;
    out.PutBits(4, static_cast<uint32_t>(order));
    AriEncoder coder;
    coder.Start(out);
    for (const Event& e : events)
        coder.Encode(e.low, e.high, e.total);
    coder.Finish();
    return BytesOf(out);
}

// Long runs push Totals past 4095, so counts halve to 0 and come back.
Bytes RescalingInput()
{
    Bytes data = ToBytes("xyzzy plugh ");
    for (int round = 0; round < 3; round++) {
        data.insert(data.end(), 5000, 'a');
        data.insert(data.end(), {'b', 'a', 'c'});
        data.insert(data.end(), 3000, 'b');
        data.push_back(static_cast<uint8_t>('x' + round));
    }
    return data;
}

TEST(PPMFormat, WorkedExampleAa)
{
    // The first 'a' finds no children and is coded at order -1 as 97 of 256. For the second, the
    // order 1 context is still empty, and the root holds 'a' with count 1, so s = 1 and d = 1 give
    // 0..1 of 2.
    EXPECT_EQ(ReferenceEvents(ToBytes("aa"), 3), (std::vector<Event>{{97, 98, 256}, {0, 1, 2}}));
    EXPECT_EQ(PPMData(ToBytes("aa"), 3), CodeEvents(3, {{97, 98, 256}, {0, 1, 2}}));
}

TEST(PPMFormat, OrderIsClampedAndWrittenInFourBits)
{
    const Bytes data = ToBytes("abracadabra");
    for (const auto& [given, used] : {std::pair{20, 15}, {-2, 0}, {15, 15}, {0, 0}}) {
        int order = -1;
        const Bytes coded = PPMData(data, given, 0, 0, &order);
        EXPECT_EQ(order, used);
        EXPECT_EQ(coded[0] >> 4, used);
        EXPECT_EQ(coded, CodeEvents(used, ReferenceEvents(data, used))) << "order " << given;
    }
}

TEST(PPMFormat, MatchesThePlainModelEventForEvent)
{
    Bytes text = ReadDataFile("fields.c");
    Bytes binary = ReadDataFile("sum");
    binary.resize(12000);
    // Since 7 is odd, the 512 steps of i * 7 visit each byte value exactly twice.
    const struct {
        const char* name;
        Bytes data;
    } inputs[] = {
        {"empty", {}},
        {"one byte", {0xFF}},
        {"all values", [] { Bytes b; for (int i = 0; i < 512; i++) b.push_back(static_cast<uint8_t>(i * 7)); return b; }()},
        {"small alphabet", RandomBytes(20000, 99, 5)},
        {"random", RandomBytes(6000, 7)},
        {"text", text},
        {"binary", binary},
        {"rescaling", RescalingInput()},
        {"long predictable stretches", [] {
             // Long contexts predict everything between the rare odd bytes,
             // so the root's list is walked only after long gaps.
             Bytes b;
             const Bytes odd = RandomBytes(16, 5);
             // The pattern repeats every 45 bytes, and an odd byte replaces it at 3000, 6001 and
             // so on.
             for (int i = 0; i < 40000; i++)
                 b.push_back(i % 3001 == 3000 ? odd[(i / 3001) % 16] : static_cast<uint8_t>('A' + (i * 7) % 45));
             return b;
         }()},
    };
    for (const auto& in : inputs) {
        for (const int order : {0, 1, 2, 3, 5, 15}) {
            EXPECT_EQ(PPMData(in.data, order), CodeEvents(order, ReferenceEvents(in.data, order)))
                << in.name << " at order " << order;
        }
    }
}

// The model starts afresh at every block: a block coded after another one
// is the same bits as when coded alone.
TEST(PpmFormat, IdenticalBlocksCodeIdentically)
{
    const Bytes data = ReadDataFile("cp.html");
    CapturedReport report;
    PpmModel model(report);
    BitWriter out;
    for (int block = 0; block < 2; block++) {
        ASSERT_TRUE(model.Encode(out, data.data(), static_cast<int>(data.size()), 4));
        // Without this the second block could start inside a byte, and the two halves could not be
        // compared bytewise.
        out.AlignToByte();
    }
    const Bytes both = BytesOf(out);
    ASSERT_EQ(both.size() % 2, 0u);
    const size_t half = both.size() / 2;
    EXPECT_TRUE(std::equal(both.begin(), both.begin() + half, both.begin() + half));
}

}  // namespace
