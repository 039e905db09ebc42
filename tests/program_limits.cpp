// SPDX-License-Identifier: MIT
// The programs under a memory limit, and blocks that decode short: each
// run says what went wrong, keeps what can be kept, and ends with status 1.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "api_util.h"
#include "archiver_util.h"
#include "test_util.h"

namespace {

// Text that makes PPM's model grow fast at a high order: at order 15 it
// needs more than 64 MiB.
Bytes HungryText()
{
    return RepeatedData(2'000'000);
}

TEST(MemoryLimit, TheCruncherStopsAtTheLimitWithNoOutput)
{
    TempDir dir;
    WriteFile(dir.File("in"), HungryText());
    const std::string expected = "the limit is 64 MiB !!!\n";
    for (const std::string& command : {Cruncher() + " -m 64 -a ppm -o 15 in out",
                                       "SORVANNE_MEMORY_LIMIT=64 " + Cruncher() + " -a ppm -o 15 in out"}) {
        const RunResult r = RunCommand(dir, command);
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.err.rfind("FATAL ERROR : Memory limit exceeded: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - expected.size()), expected) << r.err;
        EXPECT_FALSE(FileExists(dir.File("out"))) << command;
    }
    // The same data decodes under the limit it was made with.
    ASSERT_EQ(RunCommand(dir, Cruncher() + " -f -a ppm -o 2 in out").status, 0);
    EXPECT_EQ(RunCommand(dir, Cruncher() + " -m 64 -d out back").status, 0);
    EXPECT_EQ(ReadFile(dir.File("back")), HungryText());
}

TEST(MemoryLimit, TheArchiverLeavesOutTheMemberAndGoesOn)
{
    TempDir dir;
    WriteFile(dir.File("small"), ToBytes("a small file\n"));
    WriteFile(dir.File("big"), HungryText());
    WriteFile(dir.File("last"), ToBytes("the last file\n"));
    RunResult r = RunArchiver(dir, "-m 64 -a ppm -o 15 c a.arc small big last");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Text(r.out), "small\nbig\nlast\n");
    EXPECT_EQ(r.err.rfind("ERROR : Memory limit exceeded: ", 0), 0u) << r.err;
    r = RunArchiver(dir, "l a.arc");
    EXPECT_NE(Text(r.out).find("2 file(s)"), std::string::npos) << Text(r.out);
    EXPECT_EQ(RunArchiver(dir, "t a.arc").status, 0);

    // A member made without the limit is left out of t and x under it.
    ASSERT_EQ(RunArchiver(dir, "-a ppm -o 15 c b.arc small big last").status, 0);
    r = RunArchiver(dir, "-m 64 t b.arc");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Text(r.out), "small\nbig\nlast\n");
    EXPECT_NE(r.err.find("ERROR : Memory limit exceeded: "), std::string::npos) << r.err;
}

// The peak of `command` run in `dir`, in KiB, as the system counts its
// largest process: measured from a child of this test's own, whose only
// children are the run's.
long PeakKiB(const TempDir& dir, const std::string& command)
{
    const std::string result = dir.File(".peak");
    const pid_t pid = fork();
    if (pid == 0) {
        RunCommand(dir, command);
        struct rusage usage = {};
        getrusage(RUSAGE_CHILDREN, &usage);
        WriteFile(result, ToBytes(std::to_string(usage.ru_maxrss)));
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return std::stol(Text(ReadFile(result)));
}

// On several threads the archiver keeps to the limit: a file or member that
// cannot fit is reported without being read into memory, and what is read
// ahead for the workers counts against the limit, so the peak does not grow
// with -T, in c as in t.
TEST(MemoryLimit, ManyThreadsKeepToTheLimit)
{
    const Bytes zeros(8 << 20, 0);
    sv_settings s = Settings(SV_LZH);
    Bytes coded;
    sv_member coding;
    sv_member_init(&coding);
    ASSERT_EQ(sv_member_encode(&s, zeros.data(), zeros.size(), AppendBytes, &coded, &coding), SV_OK);
    Bytes archive = Magic();
    for (const char* name : {"z1", "z2", "z3", "z4", "z5"}) {
        MemberFields f;
        f.Name = name;
        f.FileSize = coding.file_size;
        f.ArcSize = coding.arc_size;
        f.Method = SV_LZH;
        f.FileCRC = coding.crc;
        archive = Concat({archive, MemberHeader(f), coded});
    }
    TempDir dir;
    WriteFile(dir.File("z.arc"), archive);
    for (const char* name : {"z1", "z2", "z3", "z4", "z5"})
        WriteFile(dir.File(name), zeros);
    std::string limited;
    for (int i = 0; i < 5; i++)
        limited += "ERROR : Memory limit exceeded: 8 MiB needed, the limit is 4 MiB !\n";
    for (const std::string command : {"t z.arc", "c new.arc z1 z2 z3 z4 z5"}) {
        const RunResult r = RunArchiver(dir, "-T 8 -m 4 " + command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(Text(r.out), "z1\nz2\nz3\nz4\nz5\n");
        EXPECT_EQ(r.err, limited);
        const long alone = PeakKiB(dir, Archiver() + " -T 1 -m 4 " + command);
        for (const int threads : {2, 8}) {
            // Each file or member read ahead would add 8 MiB.
            EXPECT_LT(PeakKiB(dir, Archiver() + " -T " + std::to_string(threads) + " -m 4 " + command), alone + 4096)
                << command << " on " << threads << " threads";
        }
    }
    EXPECT_FALSE(FileExists(dir.File("new.arc")));
}

// LZH data that stops before its block is full, then a sound block: the
// bytes made, an error line, the next block, status 1.
TEST(ShortBlocks, TheCruncherWritesWhatWasMadeAndGoesOn)
{
    TempDir dir;
    WriteFile(dir.File("two"), ToBytes("second"));
    ASSERT_EQ(RunCommand(dir, Cruncher() + " two two.scr").status, 0);
    const Bytes good = ReadFile(dir.File("two.scr"));
    HandBits w;
    w.PutBytes(ToBytes("SCr1"));
    w.Put(1, 1);
    w.Put(25, 100000);  // claims 100000 bytes: a fill of zeros would pass the checksum below
    w.Put(1, 0);        // no codes
    w.Put(3, 0);
    w.Put(16, 0x86AF);  // Adler-32 of 100000 zeros
    w.Put(16, 0x0001);
    for (size_t bit = 32; bit < 8 * good.size(); bit++)
        w.PutBit((good[bit / 8] >> (7 - bit % 8)) & 1);
    // Moved by 6 bits, the end bit's padding spills into a byte of its own,
    // which is no part of the stream.
    Bytes stream = w.Data();
    ASSERT_EQ(stream.back(), 0);
    stream.pop_back();
    WriteFile(dir.File("short.scr"), stream);
    const RunResult r = RunCommand(dir, Cruncher() + " -d short.scr out");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR : Block of 100000 bytes ends 100000 bytes short !\n");
    EXPECT_EQ(ReadFile(dir.File("out")), ToBytes("second"));
}

}  // namespace
