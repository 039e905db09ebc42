// SPDX-License-Identifier: MIT
// The greedy LZ77 parse, checked against a plain model of the dictionary:
// one doubly linked chain of 16-bit slots per key, walked to its end.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "codec_util.h"
#include "lzh/lz77_parse.h"
#include "test_util.h"

namespace {

using Codes = std::vector<std::pair<int, int>>;  // (length, distance or byte)

// The model: HashArray and HashWindow as plain as they come.
class ModelParser {
public:
    // Only a reference to the block is kept, so the block must outlive the parser.
    explicit ModelParser(const Bytes& block) : b_(block), n_(static_cast<int>(block.size())) {}

    // The chains are not reset here, so an object is good for one call; ModelParse builds a new
    // one for each block.
    Codes Parse(std::string* progress)
    {
        Codes codes;
        int lastPct = 0;
        *progress = "Collecting strings ...  0%";
        if (n_ > 0) {
            codes.emplace_back(1, b_[0]);
            if (n_ >= 3)
                Insert(0);
        }
        int p = 1;
        while (p <= n_ - 3) {
            // Worked out once per code, not per byte, so a long string skips percentages:
            // "abcabcabc" prints 11, 22 and 33, then Done. The long long product cannot overflow
            // as an int could, and p < n_ keeps the figure at two digits, which fits the buffer.
            const int pct = static_cast<int>(100LL * p / n_);
            if (pct != lastPct) {
                char text[8];
                snprintf(text, sizeof text, "\b\b\b%2d%%", pct);
                *progress += text;
                lastPct = pct;
            }
            auto [l, d] = LongestMatch(p);
            codes.emplace_back(l >= 3 ? l : 1, l >= 3 ? d : b_[p]);
            // Positions inside a string are inserted too, so later strings can start there.
            // Positions p and p - 65535 share a slot, so the old one must be unlinked before
            // Insert overwrites it. Deleting only after LongestMatch has run keeps distance 65535
            // within reach.
            for (int k = 0; k < l; k++, p++) {
                if (p >= 65535)
                    Delete(p - 65535);
                if (p <= n_ - 3)
                    Insert(p);
            }
        }
        // At most two bytes are left here, too few for a key, so they become literals.
        for (; p < n_; p++)
            codes.emplace_back(1, b_[p]);
        *progress += "\b\b\bDone.\n";
        return codes;
    }

private:
    // Slots run from 0 to 65534, so this value can never be a real one.
    static constexpr int kNoLink = 0xFFFF;
    struct Link {
        int a = kNoLink;  // Head / Next
        int b = kNoLink;  // Tail / Prev
    };

    // Reads three bytes, so p may be at most n_ - 3. The result stays below 1 << 20, the size of
    // array_. The third byte overlaps the other two, so different triples can share a key.
    int Key(int p) const { return (b_[p] << 12) ^ b_[p + 1] ^ (b_[p + 2] << 6); }

    void Insert(int p)
    {
        const int k = Key(p);
        const int s = p % 65535;
        window_[s].b = kNoLink;
        // New positions go in at the head, which keeps each chain ordered from newest to oldest;
        // LongestMatch and Delete both rely on that.
        window_[s].a = array_[k].a;
        if (array_[k].a == kNoLink)
            array_[k].b = s;
        else
            window_[array_[k].a].b = s;
        array_[k].a = s;
    }

    void Delete(int p)
    {
        const int k = Key(p);
        const int s = p % 65535;
        // The position leaving the window is the oldest one, hence the tail of its chain, and only
        // its newer neighbour needs mending.
        array_[k].b = window_[s].b;
        if (window_[s].b == kNoLink)
            array_[k].a = kNoLink;
        else
            window_[window_[s].b].a = kNoLink;
        window_[s] = Link{};
    }

    int MatchLength(int c, int p) const
    {
        // Both positions have the same key. If their third bytes agree as well, the first two
        // must, since those do not overlap within the key; one comparison therefore proves three
        // equal bytes.
        if (b_[c + 2] != b_[p + 2])
            return 0;
        const int limit = std::min(p + 259, n_);
        int l = 3;
        while (p + l < limit && b_[c + l] == b_[p + l])
            l++;
        return l;
    }

    std::pair<int, int> LongestMatch(int p) const
    {
        int best = 1;
        int dist = 0;
        // Turns a slot back into a position. A slot at or after p's own belongs to the previous
        // round of 65535; p's own slot still holds p - 65535.
        const int base = p - p % 65535;
        for (int s = array_[Key(p)].a; s != kNoLink; s = window_[s].a) {
            int c = base + s;
            if (c >= p)
                c -= 65535;
            const int l = MatchLength(c, p);
            // The walk goes from near to far, so the strict comparison lets the nearer of two
            // equal strings win.
            if (l >= 3 && l > best) {
                best = l;
                dist = p - c;
                if (best >= 259)
                    break;
            }
        }
        return {best, dist};
    }

    const Bytes& b_;
    const int n_;
    std::vector<Link> array_ = std::vector<Link>(1 << 20);
    std::vector<Link> window_ = std::vector<Link>(65535);
};

// One match finder for the blocks of a test, as a coder keeps it from one
// block to the next.
class LzhParse : public testing::Test {
protected:
    Codes LibraryParse(const Bytes& block, std::string* progress = nullptr)
    {
        // The extra element keeps the arrays from being empty when the block is.
        std::vector<uint16_t> lens(block.size() + 1);
        std::vector<uint16_t> dists(block.size() + 1);
        report_.SetVerbose(progress != nullptr ? 2 : 0);
        const int codeNb =
            finder_.CollectStrings(block.data(), static_cast<int>(block.size()), lens.data(), dists.data());
        const std::string err = report_.Take();
        if (progress != nullptr)
            *progress = err;
        Codes codes;
        // For a literal the length is 1 and the second value is the byte itself, as in the model.
        for (int i = 0; i < codeNb; i++)
            codes.emplace_back(lens[i], dists[i]);
        return codes;
    }

    bool CollectStringsUsedTrees() const { return finder_.UsedTrees(); }

private:
    // Must be declared before finder_, which is constructed from it.
    CapturedReport report_;
    MatchFinder finder_{report_};
};

Codes ModelParse(const Bytes& block, std::string* progress = nullptr)
{
    std::string text;
    Codes codes = ModelParser(block).Parse(&text);
    if (progress != nullptr)
        *progress = text;
    return codes;
}

TEST_F(LzhParse, WorkedExamples)
{
    EXPECT_EQ(LibraryParse(ToBytes("abcabcabc")), (Codes{{1, 'a'}, {1, 'b'}, {1, 'c'}, {6, 3}}));
    EXPECT_EQ(LibraryParse(Bytes(300, 'a')), (Codes{{1, 'a'}, {259, 1}, {40, 1}}));
    EXPECT_EQ(LibraryParse(Bytes(261, 'a')), (Codes{{1, 'a'}, {259, 1}, {1, 'a'}}));
    EXPECT_EQ(LibraryParse({}), Codes{});
    EXPECT_EQ(LibraryParse(ToBytes("a")), (Codes{{1, 'a'}}));
    EXPECT_EQ(LibraryParse(ToBytes("aaa")), (Codes{{1, 'a'}, {1, 'a'}, {1, 'a'}}));
    EXPECT_EQ(LibraryParse(ToBytes("aaaa")), (Codes{{1, 'a'}, {3, 1}}));
    // The nearer of two equally long strings wins; a longer farther one wins.
    EXPECT_EQ(LibraryParse(ToBytes("xabcyabczabc")).back(), (std::pair<int, int>{3, 4}));
    // At offset 9 the nearer "abc" at 5 gives length 3, then "abcd" at 0 gives 4, so the distance
    // is 9.
    EXPECT_EQ(LibraryParse(ToBytes("abcdyabcxabcd")).back(), (std::pair<int, int>{4, 9}));
}

TEST_F(LzhParse, TriplesThatShareAKeyDoNotMatch)
{
    // (00 40 00) and (00 00 01) share a key in the chains of the model.
    const Bytes block = {0x00, 0x40, 0x00, 0x00, 0x00, 0x01, 0x00, 0x40, 0x00};
    // The last triple, at 6, meets position 3 first in its chain; the third bytes differ there, so
    // the match is the one at 0.
    EXPECT_EQ(LibraryParse(block), ModelParse(block));
    EXPECT_EQ(LibraryParse(block).back(), (std::pair<int, int>{3, 6}));
}

// A string S at 0 and again at `at`, with bytes in between that hold no
// copy of it.
Bytes StringAt(int at)
{
    Bytes block = RandomBytes(static_cast<size_t>(at) + 40, 77);
    const Bytes s = ToBytes("0123456789abcdefghij");
    for (int i = 0; i < 20; i++) {
        block[i] = s[i];
        block[at + i] = s[i];
    }
    return block;
}

TEST_F(LzhParse, TheWindowReachesExactly65535BytesBack)
{
    // One distance inside the limit, the limit itself, and two beyond it, where offset 0 has
    // already left the window.
    for (const int at : {65534, 65535, 65536, 65537}) {
        const Bytes block = StringAt(at);
        const Codes codes = LibraryParse(block);
        EXPECT_EQ(codes, ModelParse(block)) << at;
        bool found = false;
        for (const auto& [len, dist] : codes)
            found |= len == 20 && dist == at;
        EXPECT_EQ(found, at <= 65535) << at;
    }
}

TEST_F(LzhParse, ProgressLine)
{
    std::string progress;
    LibraryParse({}, &progress);
    EXPECT_EQ(progress, "Collecting strings ...  0%\b\b\bDone.\n");
    const Bytes block = RandomBytes(5000, 3, 16);
    std::string expected;
    ModelParse(block, &expected);
    LibraryParse(block, &progress);
    EXPECT_EQ(progress, expected);
    EXPECT_NE(progress.find("\b\b\b99%"), std::string::npos);
}

// Text-like data: words from a small vocabulary, with runs and noise.
Bytes MixedData(size_t n, uint32_t seed)
{
    const Bytes noise = RandomBytes(n, seed);
    const char* words[] = {"the ", "of ", "and ", "compression ", "block ", "\n", "tree ", "a"};
    Bytes out;
    for (size_t i = 0; out.size() < n; i++) {
        const uint8_t r = noise[i % n];
        if (r < 200) {
            const std::string w = words[r % 8];
            out.insert(out.end(), w.begin(), w.end());
        } else if (r < 230) {
            // Runs of 10 to 39 equal bytes, as r is 200 to 229 here.
            out.insert(out.end(), static_cast<size_t>(r - 190), static_cast<uint8_t>(r));
        } else {
            out.push_back(noise[(i * 7) % n]);
        }
    }
    out.resize(n);
    return out;
}

TEST_F(LzhParse, SameCodesAsTheModelOnVariedData)
{
    struct Case {
        std::string name;
        Bytes block;
    };
    std::vector<Case> cases = {
        {"random bytes", RandomBytes(100000, 5)},
        {"mixed", MixedData(300000, 9)},
        {"runs of two values", RandomBytes(150000, 11, 2)},
        {"one value", Bytes(70000, 0)},
    };
    for (const char* name : {"alice29.txt", "kennedy-head.xls", "ptt5-head", "sum", "cp.html"}) {
        Bytes file = ReadDataFile(name);
        // The min only shortens: a plain resize would pad smaller files with zeros.
        file.resize(std::min<size_t>(file.size(), 120000));
        cases.push_back({name, file});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(LibraryParse(c.block), ModelParse(c.block)) << c.name;
        if (c.name == "mixed") {
            EXPECT_FALSE(CollectStringsUsedTrees());  // the chains were checked
        }
    }
}

TEST_F(LzhParse, TheTreeFinderTakesOverWhereChainsStayLong)
{
    // Four letters in random order: every chain is long at every offset.
    for (const size_t n : {size_t{30000}, size_t{200000}}) {
        // The shorter block never fills the window; the longer one makes slots get reused.
        const Bytes block = RandomBytes(n, 21, 4);
        EXPECT_EQ(LibraryParse(block), ModelParse(block)) << n;
        EXPECT_TRUE(CollectStringsUsedTrees()) << n;
    }
    // Halfway through: the tree is built over a window of earlier positions.
    Bytes block = MixedData(100000, 4);
    const Bytes letters = RandomBytes(100000, 8, 4);
    block.insert(block.end(), letters.begin(), letters.end());
    // The same bytes as the first part but 200000 further on, out of reach of the window, which
    // holds nothing but letters when this part begins.
    const Bytes tail = MixedData(100000, 4);
    block.insert(block.end(), tail.begin(), tail.end());
    EXPECT_EQ(LibraryParse(block), ModelParse(block));
    EXPECT_TRUE(CollectStringsUsedTrees());
}

TEST_F(LzhParse, NothingOfAnEarlierBlockIsMatched)
{
    const Bytes first = MixedData(50000, 1);
    // Run only for what it leaves in the finder; the model below starts with empty chains, so any
    // leftover match would show as a difference.
    LibraryParse(first);
    const Bytes second = MixedData(20000, 1);  // the start of the first block again
    EXPECT_EQ(LibraryParse(second), ModelParse(second));
}

}  // namespace
