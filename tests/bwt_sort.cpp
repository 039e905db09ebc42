// SPDX-License-Identifier: MIT
// The rotation sort: the exact order (ties included) and the inverse.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bwt/block_sort.h"
#include "codec_util.h"
#include "test_util.h"

namespace {

struct Transform {
    std::vector<int32_t> order;
    Bytes last;
    int index = -1;
};

// Straight prefix doubling over cyclic rotations, pass for pass, as the
// format defines the order; slow but plain.
std::vector<int32_t> ReferenceOrder(const Bytes& block)
{
    const int n = static_cast<int>(block.size());
    std::vector<int32_t> pos(n), rank(n), count(n);
    std::vector<uint8_t> head(n), newHead(n);
    int start[257] = {};
    for (const uint8_t b : block)
        start[b + 1]++;
    for (int c = 0; c < 256; c++)
        start[c + 1] += start[c];
    for (int j = 0; j < n; j++) {
        const int slot = start[block[j]]++;
        pos[slot] = j;
        rank[j] = slot;
    }
    for (int k = 0; k < n; k++)
        head[k] = k == 0 || block[pos[k - 1]] != block[pos[k]];
    for (int64_t h = 1; h < 2 * static_cast<int64_t>(n); h *= 2) {
        int l = 0;
        for (int k = 0; k < n; k++) {
            if (head[k]) {
                l = k;
                count[k] = 0;
            }
            rank[pos[k]] = l;
            newHead[k] = 0;
        }
        const auto before = [&](int k) { return static_cast<int>(((pos[k] - h) % n + n) % n); };
        for (int l0 = 0; l0 < n;) {
            int r = l0 + 1;
            while (r < n && !head[r])
                r++;
            for (int k = l0; k < r; k++) {
                const int s = before(k);
                const int b = rank[s];
                rank[s] = b + count[b]++;
                newHead[rank[s]] = 1;
            }
            for (int k = l0; k < r; k++) {
                const int p = rank[before(k)];
                if (newHead[p]) {
                    for (int q = p + 1; q < n && !head[q] && newHead[q]; q++)
                        newHead[q] = 0;
                }
            }
            l0 = r;
        }
        for (int j = 0; j < n; j++)
            pos[rank[j]] = j;
        head = newHead;
    }
    return pos;
}

Transform Forward(const Bytes& original)
{
    Bytes block = original;
    const int n = static_cast<int>(block.size());
    CapturedReport report;
    WorkMemory work(report);
    BlockSorter sorter(report, work);
    EXPECT_TRUE(sorter.AllocSuffix(n));
    sorter.SortRotations(block.data(), n);
    Transform t;
    t.order.assign(sorter.SortedRotations(), sorter.SortedRotations() + n);
    t.last.resize(block.size());
    t.index = sorter.BuildLast(block.data(), n, t.last.data());
    sorter.FreeSuffix();
    EXPECT_EQ(block, original) << "the sort must leave the block as it was";
    return t;
}

Bytes Inverse(const Bytes& last, int index)
{
    const int n = static_cast<int>(last.size());
    Bytes out(last.size(), 0xEE);
    CapturedReport report;
    WorkMemory work(report);
    BlockSorter sorter(report, work);
    EXPECT_TRUE(sorter.AllocArray(n));
    Bytes column = last;  // the inverse's scratch
    sorter.CountLast(column.data(), n);
    sorter.UnsortBlock(column.data(), n, index, out.data());
    sorter.FreeArray();
    return out;
}

Bytes Repeat(const std::string& unit, int copies)
{
    Bytes b;
    for (int i = 0; i < copies; i++)
        b.insert(b.end(), unit.begin(), unit.end());
    return b;
}

TEST(BwtSort, WorkedExamples)
{
    struct Case {
        const char* block;
        const char* last;
        int index;
        std::vector<int32_t> order;  // empty: not checked
    };
    const Case cases[] = {
        {"banana", "nnbaaa", 3, {5, 3, 1, 0, 4, 2}},
        {"abab", "bbaa", 1, {2, 0, 1, 3}},
        {"aaaa", "aaaa", 3, {}},
        {"abababab", "bbbbaaaa", 3, {}},
        {"x", "x", 0, {0}},
    };
    for (const Case& c : cases) {
        const Transform t = Forward(ToBytes(c.block));
        EXPECT_EQ(t.last, ToBytes(c.last)) << c.block;
        EXPECT_EQ(t.index, c.index) << c.block;
        if (!c.order.empty()) {
            EXPECT_EQ(t.order, c.order) << c.block;
        }
        EXPECT_EQ(Inverse(t.last, t.index), ToBytes(c.block)) << c.block;
    }
}

TEST(BwtSort, BytesCompareUnsigned)
{
    const Transform t = Forward({0x80, 0x7F, 0xFF, 0x00});
    EXPECT_EQ(t.order, (std::vector<int32_t>{3, 1, 0, 2}));
}

// The order, equal rotations included, is the one prefix doubling gives, for
// every shape of block: periodic ones of many periods and copy counts (the
// tie order depends on N through the number of passes), small alphabets,
// random bytes.
TEST(BwtSort, MatchesPrefixDoubling)
{
    std::vector<Bytes> blocks;
    for (const std::string unit : {"a", "ab", "ba", "abc", "aab", "abb", "abaab", "zyx", "aaaaaaab"}) {
        for (int copies = 1; copies <= 13; copies++)
            blocks.push_back(Repeat(unit, copies));
    }
    for (int n = 1; n <= 70; n++) {
        blocks.push_back(RandomBytes(n, 7 + n, 2));
        blocks.push_back(RandomBytes(n, 99 + n, 3));
        blocks.push_back(RandomBytes(n, 1234 + n, 256));
    }
    for (int copies = 2; copies <= 9; copies++) {
        const Bytes unit = RandomBytes(37, copies, 4);
        Bytes b;
        for (int i = 0; i < copies; i++)
            b.insert(b.end(), unit.begin(), unit.end());
        blocks.push_back(b);
    }
    blocks.push_back(RandomBytes(5000, 3, 2));
    blocks.push_back(RandomBytes(4099, 4, 256));
    Bytes runs = Repeat("a", 3000);
    runs[1500] = 'b';
    blocks.push_back(runs);
    blocks.push_back(Repeat("mississippi", 300));

    for (const Bytes& b : blocks) {
        const std::string name(b.begin(), b.begin() + std::min<size_t>(b.size(), 24));
        const Transform t = Forward(b);
        ASSERT_EQ(t.order, ReferenceOrder(b)) << name << " (" << b.size() << " bytes)";
        ASSERT_EQ(Inverse(t.last, t.index), b) << name;
    }
}

// Every rotation of a block of one byte value is the same, so every index
// decodes the block; the last column is the block itself.
TEST(BwtSort, OneRepeatedByteDecodesFromAnyIndex)
{
    const Bytes block(10, 'q');
    const Transform t = Forward(block);
    EXPECT_EQ(t.last, block);
    for (int index = 0; index < 10; index++)
        EXPECT_EQ(Inverse(t.last, index), block) << index;
}

// The inverse as the format defines it: count, then one walk of N steps.
Bytes PlainInverse(const Bytes& last, int index)
{
    const int n = static_cast<int>(last.size());
    std::vector<int> occurrence(n);
    int first[256] = {};
    for (int k = 0; k < n; k++)
        occurrence[k] = first[last[k]]++;
    for (int c = 0, sum = 0; c < 256; c++) {
        const int count = first[c];
        first[c] = sum;
        sum += count;
    }
    Bytes out(n);
    for (int i = n - 1, x = index; i >= 0; i--) {
        out[i] = last[x];
        x = occurrence[x] + first[last[x]];
    }
    return out;
}

// Large blocks take a faster walk; it must give the same bytes for every
// last column, also those of periodic blocks and those that damaged data
// makes (whose walk from the index need not pass every slot).
TEST(BwtSort, InverseMatchesThePlainWalk)
{
    const Transform t = Forward(RepeatedData(300000));
    const Transform periodic = Forward(Repeat("abcab", 20000));
    const Bytes noise = RandomBytes(70000, 11, 256);
    const Bytes fewValues = RandomBytes(90000, 12, 3);
    struct Case {
        const Bytes* last;
        int index;
    };
    const Case cases[] = {
        {&t.last, t.index},   {&t.last, 0},         {&periodic.last, periodic.index},
        {&noise, 0},          {&noise, 69999},      {&fewValues, 12345},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Inverse(*c.last, c.index), PlainInverse(*c.last, c.index)) << c.last->size() << " " << c.index;
}

TEST(BwtSort, LargeBlocksRoundTrip)
{
    const Bytes text = RepeatedData(1'200'000);
    const Transform t = Forward(text);
    ASSERT_EQ(Inverse(t.last, t.index), text);
    const Bytes periodic = Repeat("0123456789abcdefg", 50000);
    const Transform tp = Forward(periodic);
    ASSERT_EQ(Inverse(tp.last, tp.index), periodic);
}

}  // namespace
