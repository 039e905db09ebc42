// SPDX-License-Identifier: MIT
// Damaged and hostile archives. Every way an archive holding a member of
// each method can be cut short, and a spread of single-bit flips over all
// of it, end under t or x in a checksum error or another fatal message, an
// error line that ends the walk (status 1 for all), or a clean run (status
// 0), never a signal, a sanitizer report
// or a hang; x never writes the member it failed on. Headers with sizes
// no writer makes, and the longest name the field can state, end the walk
// cleanly under every reading command.
#include <gtest/gtest.h>

#include "archiver_util.h"
#include "hostile_util.h"

namespace {

// Whether a member the walk reaches claims more than 1 MiB: testing it takes
// time and memory in proportion, which the cases of huge sizes below cover
// once instead of for every flipped bit of a size field.
bool ClaimsOverOneMiB(const Bytes& archive)
{
    size_t pos = 4;
    while (pos + 12 <= archive.size()) {
        const uint32_t headerSize = FieldAt(archive, pos, 2);
        const uint32_t nameSize = FieldAt(archive, pos + 6, 2);
        if (headerSize == 0 || pos + 12 + nameSize > archive.size())
            return false;
        if (FieldAt(archive, pos + 8 + nameSize, 4) > (1u << 20))
            return true;
        pos += headerSize + FieldAt(archive, pos + 2, 4);
    }
    return false;
}

class DamagedArchive : public testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        WriteFile(dir_.File("s"), ToBytes("a stored member before the coded one"));
        Bytes data = ToBytes("the rain in spain stays mainly in the plain; ");
        const Bytes noise = RandomBytes(50, 4, 16);
        data.insert(data.end(), noise.begin(), noise.end());
        data.insert(data.end(), 30, 'z');
        WriteFile(dir_.File("m"), data);
        ASSERT_EQ(RunArchiver(dir_, "-a store c arc s").status, 0);
        ASSERT_EQ(RunArchiver(dir_, MethodOption(GetParam()) + " -t 1 a arc m").status, 0);
        archive_ = ReadFile(dir_.File("arc"));
        unlink(dir_.File("s").c_str());
        unlink(dir_.File("m").c_str());
    }

    // Every damaged archive is tested in process; a sample also goes
    // through the program, t and x in turn (x does all that t does, and
    // writes), which must end as the test in process did.
    void Check(const Bytes& damaged, const std::string& what)
    {
        const InProcess p = TestArchiveInProcess(damaged);
        ASSERT_EQ(CheckDamagedRun(p.Run), "") << what;
        if (runs_++ % kProcessSample != 0)
            return;
        WriteFile(dir_.File("d"), damaged);
        const bool extract = (runs_ / kProcessSample) % 2 == 1;
        const RunResult r = RunHostile(dir_, Archiver(), {extract ? "x" : "t", "d"}, 0x55);
        ASSERT_EQ(CheckDamagedRun(r), "") << what << (extract ? " (x)" : " (t)");
        if (!extract) {
            ASSERT_EQ(r.status, p.Run.status) << what;
            ASSERT_EQ(r.err, p.Run.err) << what;
            ASSERT_EQ(Text(r.out), Text(p.Run.out)) << what;
            return;
        }
        // The name printed last is the member the run ended on: a fatal
        // end leaves it unwritten.
        const std::string names = Text(r.out);
        const size_t start = names.rfind('\n', names.size() >= 2 ? names.size() - 2 : 0);
        const std::string lastName = names.substr(start == std::string::npos ? 0 : start + 1);
        if (!WroteDamagedOutput(r) && r.status == 1 && !lastName.empty()) {
            ASSERT_FALSE(FileExists(dir_.File(lastName.substr(0, lastName.size() - 1)))) << what;
        }
        unlink(dir_.File("s").c_str());
        unlink(dir_.File("m").c_str());
    }

    TempDir dir_;
    Bytes archive_;
    int runs_ = 0;
};

TEST_P(DamagedArchive, EveryTruncation)
{
    for (size_t length = 0; length < archive_.size(); length += kSanitized ? 4 : 1)
        Check(Truncated(archive_, length), "cut to " + std::to_string(length));
}

// A stride prime to 8 meets every bit position of a byte (7, or 23 under
// the sanitizers).
TEST_P(DamagedArchive, SingleBitFlips)
{
    for (size_t bit = 0; bit < 8 * archive_.size(); bit += kSanitized ? 23 : 7) {
        const Bytes damaged = Flipped(archive_, bit);
        if (!ClaimsOverOneMiB(damaged))
            Check(damaged, "bit " + std::to_string(bit) + " flipped");
    }
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, DamagedArchive, testing::Values(0, 1, 2, 3),
                         [](const testing::TestParamInfo<int>& test) { return std::string(MethodName(test.param)); });

// Sizes read back negative or far past the file, a header length that is
// not the length of its fields, and the longest name the 16-bit field can
// state (whose header length no longer fits its own field).
TEST(HostileArchive, ImpossibleHeadersEndEveryCommandCleanly)
{
    TempDir dir;
    const Bytes store = StoreMember("first", ToBytes("abc"), 0x024D0127);
    std::vector<std::pair<std::string, Bytes>> cases;
    auto add = [&](const std::string& what, MemberFields f, const Bytes& data) {
        Bytes member = MemberHeader(f);
        member.insert(member.end(), data.begin(), data.end());
        cases.emplace_back(what, Concat({Magic(), store, member, store}));
    };
    MemberFields f;
    f.Name = "h";
    f.Method = kLZH;
    for (const uint32_t size : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFE9u}) {
        f.ArcSize = size;
        f.FileSize = 3;
        add("ArcSize " + std::to_string(size), f, ToBytes("xyz"));
        f.ArcSize = 3;
        f.FileSize = size;
        add("FileSize " + std::to_string(size), f, Bytes{0x80, 0, 0});
    }
    f.FileSize = 3;
    f.HeaderSize = 0xFFFF;
    add("HeaderSize 65535", f, ToBytes("xyz"));
    f.HeaderSize = 1;
    add("HeaderSize 1", f, ToBytes("xyz"));
    f.HeaderSize = -1;
    f.Name = std::string(65535, 'n');
    add("a name of 65535 bytes", f, ToBytes("xyz"));
    f.Name = std::string(65535 - 22, 'n');
    f.Method = kStore;
    add("the longest name whose header fits", f, ToBytes("xyz"));

    for (const auto& [what, archive] : cases) {
        for (const char* command : {"l", "t", "x", "d", "a"}) {
            WriteFile(dir.File("arc"), archive);
            WriteFile(dir.File("new"), ToBytes("new"));
            const std::vector<std::string> args =
                std::string(command) == "a" ? std::vector<std::string>{command, "arc", "new"}
                : std::string(command) == "d" ? std::vector<std::string>{command, "arc", "first"}
                                               : std::vector<std::string>{command, "arc"};
            const RunResult r = RunHostile(dir, Archiver(), args, 0);
            EXPECT_EQ(CheckDamagedRun(r), "") << what << ", command " << command;
        }
    }
}

}  // namespace
