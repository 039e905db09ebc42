// SPDX-License-Identifier: MIT
// Every method's blocks coded and decoded back through the public
// interface, by the library's own decoder: one table of method, data and
// options (PPM's order, the delta filter, merging, threads, the level),
// each case a test of its own, so that the slow ones run side by side. The
// data are the files of tests/data, the edge sizes, and the shapes that
// stress each method (shaped_inputs.h). Every level of LZH and BWT is in
// the table; PPM's levels choose its order, which tests/level_choices.cpp
// follows. One more test runs the program itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "api_util.h"
#include "lzh/lzh_level.h"
#include "shaped_inputs.h"
#include "test_util.h"

namespace {

struct Case {
    std::string Data;
    int Method = SV_LZH;
    int Order = 3;
    int Delta = 0;
    int Merge = 0;
    int Threads = 1;
    int Level = 0;  // 0: not set, the default
};

// The test's name: the data, the method and the options that differ from
// the defaults.
std::string CaseName(const Case& c)
{
    std::string name = c.Data + "_" + sv_method_name(c.Method);
    if (c.Method == SV_PPM)
        name += "_order" + std::to_string(c.Order);
    if (c.Delta != 0)
        name += "_delta" + std::to_string(c.Delta);
    if (c.Merge != 0)
        name += "_merged";
    if (c.Threads != 1)
        name += "_threads" + std::to_string(c.Threads);
    if (c.Level != 0)
        name += "_level" + std::to_string(c.Level);
    for (char& ch : name)
        ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

// What the test's listing shows of its case.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << CaseName(c);
}

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    // Each method with its options on `data`, PPM at each of `orders`.
    const auto everyMethod = [&](const std::string& data, std::initializer_list<int> orders) {
        cases.push_back({data, SV_STORE});
        for (const int method : {SV_LZH, SV_BWT}) {
            cases.push_back({data, method});
            cases.push_back({data, method, 3, 0, 1});
        }
        for (const int order : orders)
            cases.push_back({data, SV_PPM, order});
    };
    for (const std::string& name : DataNames())
        everyMethod(name, {0, 1, 3, 8, 15});
    for (const char* edge : {"empty", "1 byte", "zero byte", "byte 255", "2 bytes", "aa", "3 bytes"})
        everyMethod(edge, {0, 2, 15});
    for (const char* shape : {"70000 q", "two values"})
        everyMethod(shape, {0, 2, 15});
    for (const char* shape : {"70000 zeros", "100000 a", "growing runs", "spike", "ab", "abc", "hello world",
                              "all bytes", "two values 50000"})
        everyMethod(shape, {3});
    // Noise and LZH's window: PPM finds nothing to model there, slowly.
    for (const char* shape : {"random 50000", "random 300000", "four letters", "distance 65535", "distance 65536"})
        everyMethod(shape, {});

    // The delta filter in front of each method: every distance a stream
    // holds, and on every corpus file.
    const int orders[] = {0, 1, 3, 8, 15};
    for (int delta = 1; delta <= 7; delta++)
        cases.push_back({"sum", SV_PPM, orders[delta % 5], delta});
    int k = 0;
    for (const std::string& name : DataNames()) {
        k++;
        cases.push_back({name, SV_PPM, k % 4, 1 + k % 7});
    }
    cases.push_back({"kennedy-head.xls", SV_BWT, 3, 2});
    cases.push_back({"kennedy-head.xls", SV_LZH, 3, 1, 1});
    cases.push_back({"ptt5-head", SV_STORE, 3, 4});

    // Several blocks, coded and decoded by the crews of two threads.
    cases.push_back({"long run", SV_LZH, 3, 0, 0, 2});
    cases.push_back({"long run", SV_LZH, 3, 0, 1, 2});
    cases.push_back({"three blocks", SV_LZH, 3, 0, 0, 2});
    cases.push_back({"three blocks", SV_LZH, 3, 0, 1, 2});
    cases.push_back({"periodic block", SV_BWT, 3, 0, 0, 2});
    cases.push_back({"block and noise", SV_PPM, 3, 2, 0, 2});

    // Every level of LZH, which parses and cuts its Huffman blocks by the
    // level, and of BWT, which chooses its Huffman blocks by it.
    for (int level = SV_LEVEL_MIN; level <= SV_LEVEL_MAX; level++) {
        for (const std::string& name : DataNames()) {
            cases.push_back({name, SV_LZH, 3, 0, 0, 1, level});
            cases.push_back({name, SV_BWT, 3, 0, 0, 1, level});
        }
        for (const char* shape : {"empty", "1 byte", "2 bytes", "3 bytes", "4 bytes", "70000 q", "run to the end",
                                  "abc", "hello world 20000", "all bytes", "two values 40000", "four letters 200000",
                                  "random 60000", "records", "distance 65535", "distance 65536", "full block"})
            cases.push_back({shape, SV_LZH, 3, 0, 0, 1, level});
        cases.push_back({"two blocks", SV_LZH, 3, 0, 0, 2, level});
        // -g asks for merging: above the default the blocks are chosen by
        // cost all the same.
        cases.push_back({"cp.html", SV_LZH, 3, 0, 1, 1, level});
        for (const char* shape :
             {"1 byte", "letter runs", "random 120000", "period of 8", "two values 80000", "full block", "fax blocks"})
            cases.push_back({shape, SV_BWT, 3, 0, 0, 1, level});
        cases.push_back({"fax blocks", SV_BWT, 3, 0, 0, 2, level});
    }
    return cases;
}

// The order field that starts the PPM data of the first block, right
// behind the stream's header, the block flag and its length.
int FirstBlockOrder(const Bytes& stream)
{
    constexpr size_t kOrderBit = 32 + 1 + 25;
    return (stream.at(kOrderBit / 8) >> (8 - 4 - kOrderBit % 8)) & 15;
}

class MethodRoundTrip : public testing::TestWithParam<Case> { };

TEST_P(MethodRoundTrip, DecodesToTheInput)
{
    const Case& c = GetParam();
    const Bytes input = Input(c.Data);
    std::string messages;
    sv_settings s = Settings(c.Method, &messages);
    s.order = c.Order;
    s.delta = c.Delta;
    s.merge_blocks = c.Merge;
    s.threads = c.Threads;
    if (c.Level != 0)
        s.level = c.Level;
    const Bytes stream = Crunch(input, s);
    EXPECT_EQ(messages, "");
    if (c.Method == SV_PPM && !input.empty()) {
        EXPECT_EQ(FirstBlockOrder(stream), c.Order);
    }
    const Decoded d = Pull(stream, 1 << 20, 0, c.Threads);
    EXPECT_EQ(d.status, SV_OK) << d.error;
    EXPECT_EQ(d.messages, "");
    EXPECT_EQ(d.damaged, 0u);
    ASSERT_EQ(d.out.size(), input.size());
    EXPECT_TRUE(d.out == input);
}

// The largest PPM cases take minutes under the sanitizers, and LZH's cost
// parse of full blocks seconds: the suite there leaves out the "Large" half
// of the table (see tests/CMakeLists.txt).
bool IsLarge(const Case& c)
{
    if (c.Method == SV_LZH)
        return c.Level != 0 && LzhLevelOf(c.Level).Parse == LzhParseKind::kOptimal &&
            (c.Data == "full block" || c.Data == "two blocks");
    return c.Method == SV_PPM && (c.Threads > 1 || (c.Order >= 8 && !ShapedInputs().contains(c.Data)));
}

std::vector<Case> CasesWhere(bool large)
{
    std::vector<Case> cases = Cases();
    std::erase_if(cases, [large](const Case& c) { return IsLarge(c) != large; });
    return cases;
}

std::string TestName(const testing::TestParamInfo<Case>& test)
{
    return CaseName(test.param);
}

INSTANTIATE_TEST_SUITE_P(Table, MethodRoundTrip, testing::ValuesIn(CasesWhere(false)), TestName);
INSTANTIATE_TEST_SUITE_P(Large, MethodRoundTrip, testing::ValuesIn(CasesWhere(true)), TestName);

// BWT makes every corpus file smaller, and merging its Huffman blocks
// never costs a bit.
TEST(MethodRoundTrips, BwtShrinksTheCorpusAndMergingNeverGrowsIt)
{
    for (const std::string& name : DataNames()) {
        const Bytes input = ReadDataFile(name);
        sv_settings s = Settings(SV_BWT);
        const size_t plain = Crunch(input, s).size();
        s.merge_blocks = 1;
        EXPECT_LT(plain, input.size()) << name;
        EXPECT_LE(Crunch(input, s).size(), plain) << name;
    }
}

// PPM's -v 2 line of the model's size comes once per block, the same when
// the block is decoded: both sides build the same model.
TEST(MethodRoundTrips, PpmModelsAreTheSameSizeOnBothSides)
{
    Bytes input = ReadDataFile("alice29.txt");
    input.resize(kFullBlock + 5000, 'z');  // two blocks
    std::string messages;
    sv_settings s = Settings(SV_PPM, &messages, 2);
    s.order = 2;
    s.threads = 2;
    const Bytes stream = Crunch(input, s);
    const Decoded d = Pull(stream, 1 << 20, 2, 2);
    ASSERT_EQ(d.status, SV_OK) << d.error;
    const auto allocationLines = [](const std::string& text) {
        std::string lines;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = text.substr(start, end - start);
            if (line.find("bytes allocated") != std::string::npos)
                lines += line + "\n";
        }
        return lines;
    };
    const std::string lines = allocationLines(messages);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << messages;
    EXPECT_EQ(lines, allocationLines(d.messages));
    // One node per (context, symbol) pair seen, and the root.
    EXPECT_GT(std::stoll(lines), 256);
}

// The program on files and through a pipe: every method's stream comes back
// to the file, with nothing said.
TEST(CruncherRoundTrip, EveryMethodThroughFilesAndAPipe)
{
    TempDir dir;
    WriteFile(dir.File("in"), ReadDataFile("cp.html"));
    for (const char* method : {"store", "lzh", "bwt", "ppm"}) {
        RunResult r = RunCommand(dir, Cruncher() + " -f -a " + method + " in in.scr");
        ASSERT_EQ(r.status, 0) << method << ": " << r.err;
        r = RunCommand(dir, Cruncher() + " -f -d in.scr out");
        ASSERT_EQ(r.status, 0) << method << ": " << r.err;
        EXPECT_EQ(r.err, "") << method;
        EXPECT_EQ(ReadFile(dir.File("out")), ReadFile(dir.File("in"))) << method;
    }
    const RunResult piped = RunCommand(dir, Cruncher() + " -a bwt -g -t 1 | " + Cruncher() + " -d", dir.File("in"));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, ReadFile(dir.File("in")));
}

}  // namespace
