// SPDX-License-Identifier: MIT
// Outputs that survive a crash: what each program flushes to the disk
// before it says it is done, and how a failed write, flush, rename or read
// is told (the step, the system's reason, and the state the file is left
// in). Failures are injected with strace; where it cannot trace, the tests
// are skipped.

#include <gtest/gtest.h>

#include "archiver_util.h"
#include "small_disk.h"

namespace {

struct Flushes {
    int Files = -1;    // fsync: a file or a folder
    int Systems = -1;  // syncfs: a whole file system
    int Status = -1;
};

// The flushes `command` makes, run in `dir`; -1 where strace cannot trace.
Flushes CountFlushes(const TempDir& dir, const std::string& command)
{
    const std::string log = dir.File(".trace");
    // The leak checker of a sanitized build cannot run under ptrace.
    const RunResult r = RunCommand(dir, "ASAN_OPTIONS=detect_leaks=0 strace -f -o '" + log +
                                            "' -e trace=fsync,syncfs sh -c '" + command + "'");
    if (r.status == 127 || !FileExists(log))
        return {};
    const std::string trace = Text(ReadFile(log));
    unlink(log.c_str());
    Flushes flushes{0, 0, r.status};
    for (size_t at = trace.find("fsync("); at != std::string::npos; at = trace.find("fsync(", at + 1))
        flushes.Files++;
    for (size_t at = trace.find("syncfs("); at != std::string::npos; at = trace.find("syncfs(", at + 1))
        flushes.Systems++;
    return flushes;
}

// A file that replaces the only copy is flushed before it is renamed into
// place, and its folder after; a file added to is flushed before the run
// ends; an extracted member is flushed only when it replaces a file, as a
// crash can only lose a new one whole, and such members are flushed in
// batches, with one flush of their file system for each.
TEST(Durability, WhatIsFlushed)
{
    TempDir dir;
    std::string many;
    for (int i = 0; i < 130; i++) {
        std::string name = "m";
        name += std::to_string(i);
        WriteFile(dir.File(name), ToBytes("m"));
        many += ' ' + name;
    }
    for (const char* name : {"f", "g", "h"})
        WriteFile(dir.File(name), ToBytes(name));
    struct Case {
        std::string command;
        Flushes flushes;
    };
    const std::string archiver = Archiver() + " ";
    const Case cases[] = {
        {archiver + "c x.sar f g h", {2, 0}},  // the new archive, then its folder
        {archiver + "a x.sar f", {1, 0}},      // the archive, before the run says it is done
        {archiver + "d x.sar g", {2, 0}},      // the copy, then its folder
        {archiver + "t x.sar", {0, 0}},
        {archiver + "l x.sar", {0, 0}},
        {archiver + "x x.sar", {0, 1}},  // f, h and the second f replace files
        {"mkdir new && cd new && " + archiver + "x ../x.sar", {0, 1}},  // only the second f does
        {archiver + "-a store c many.sar" + many, {2, 0}},
        {"mkdir fresh && cd fresh && " + archiver + "x ../many.sar", {0, 0}},
        {archiver + "x many.sar", {0, 2}},  // a full batch of 128, then the rest
        {archiver + "x many.sar", {0, 2}},
        {Cruncher() + " f f.scr", {2, 0}},
        {Cruncher() + " -d f.scr f.out", {2, 0}},
        {Cruncher() + " f >/dev/null", {0, 0}},
    };
    for (const Case& c : cases) {
        const Flushes flushes = CountFlushes(dir, c.command);
        if (flushes.Files < 0)
            GTEST_SKIP() << "strace cannot trace here";
        EXPECT_EQ(flushes.Status, 0) << c.command;
        EXPECT_EQ(flushes.Files, c.flushes.Files) << c.command;
        EXPECT_EQ(flushes.Systems, c.flushes.Systems) << c.command;
    }
}

// Each step that fails is named with the system's reason and the state it
// leaves the file in; before the rename, a file there is kept whole.
TEST(Durability, FailedStepsSayWhatFailedAndWhatIsLeft)
{
    TempDir dir;
    for (const char* name : {"f", "g"})
        WriteFile(dir.File(name), ToBytes(name));
    ASSERT_EQ(RunArchiver(dir, "-a store c old.sar f g").status, 0);
    const Bytes old = ReadFile(dir.File("old.sar"));
    ASSERT_EQ(RunArchiver(dir, "-a store c new.sar g").status, 0);
    const Bytes fresh = ReadFile(dir.File("new.sar"));
    const std::string cutBack = std::to_string(old.size());
    struct Case {
        std::string args;  // for the archiver, on x.sar (a copy of old.sar)
        std::string call, error, when;
        std::string err;
        const Bytes* archiveAfter;
    };
    const Case cases[] = {
        {"-a store c x.sar g", "fsync", "EIO", "1",
         "ERROR : Couldn't flush file \"x.sar\" (Input/output error), \"x.sar\" left unchanged !\n", &old},
        {"-a store c x.sar g", "renameat", "EACCES", "1",
         "ERROR : Couldn't rename the new file to \"x.sar\" (Permission denied), \"x.sar\" left unchanged !\n", &old},
        {"-a store c x.sar g", "fsync", "EIO", "2",
         "ERROR : Couldn't flush the folder of \"x.sar\" (Input/output error), \"x.sar\" replaced, but a crash may "
         "yet undo it !\n",
         &fresh},
        {"d x.sar f", "fsync", "EIO", "1",
         "FATAL ERROR : DeleteFiles(): couldn't flush file \"x.sar\" (Input/output error), archive \"x.sar\" left "
         "unchanged !!!\n",
         &old},
        {"d x.sar f", "renameat", "EACCES", "1",
         "FATAL ERROR : DeleteFiles(): couldn't rename the new file to \"x.sar\" (Permission denied), archive "
         "\"x.sar\" left unchanged !!!\n",
         &old},
        {"-a store a x.sar g", "fsync", "EIO", "1",
         "ERROR : Couldn't flush file \"x.sar\" (Input/output error), archive cut back to " + cutBack + " bytes !\n",
         &old},
        {"x x.sar f", "fsync,syncfs", "EIO", "1+",
         "ERROR : Couldn't flush file \"f\" (Input/output error), not extracted, \"f\" left unchanged !\n", &old},
        {"x x.sar f", "renameat", "EACCES", "1",
         "ERROR : Couldn't rename the new file to \"f\" (Permission denied), not extracted, \"f\" left unchanged !\n",
         &old},
        // A read error is no damage, and changes nothing.
        {"t x.sar", "pread64", "EIO", "2+",
         "FATAL ERROR : Couldn't read file \"x.sar\" at byte 4 (Input/output error) !!!\n", &old},
        {"-T 1 t x.sar", "pread64", "EIO", "4+",
         "FATAL ERROR : Couldn't read file \"x.sar\" at byte 27 (Input/output error) !!!\n", &old},
        {"-a store a x.sar g", "pread64", "EIO", "2+",
         "FATAL ERROR : AddToArchive(): couldn't read file \"x.sar\" at byte 4 (Input/output error), archive left "
         "unchanged !!!\n",
         &old},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args + ", " + c.call + " " + c.when);
        WriteFile(dir.File("x.sar"), old);
        WriteFile(dir.File("f"), ToBytes("precious"));
        const std::string path = c.call == "pread64" ? dir.File("x.sar") : "";
        const std::string command = WithFault(c.call, c.error, c.when, Archiver() + " " + c.args, path);
        if (command.empty())
            GTEST_SKIP() << "strace cannot inject failures here";
        const RunResult r = RunCommand(dir, command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(ReadFile(dir.File("x.sar")), *c.archiveAfter);
        EXPECT_EQ(ReadFile(dir.File("f")), ToBytes("precious"));
        EXPECT_EQ(Text(RunCommand(dir, "ls -A | grep -v '^\\.std'").out), "f\ng\nnew.sar\nold.sar\nx.sar\n");
    }

    // The cruncher's output, likewise.
    WriteFile(dir.File("out"), ToBytes("precious"));
    const std::pair<std::string, std::string> crunches[] = {
        {"1", "FATAL ERROR : Couldn't flush file \"out\" (Input/output error), \"out\" left unchanged !!!\n"},
        {"2",
         "FATAL ERROR : Couldn't flush the folder of \"out\" (Input/output error), \"out\" replaced, but a crash "
         "may yet undo it !!!\n"},
    };
    for (const auto& [when, err] : crunches) {
        const RunResult r = RunCommand(dir, WithFault("fsync", "EIO", when, Cruncher() + " -f -a store g out"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(ReadFile(dir.File("out")) == ToBytes("precious"), when == "1");
    }
    const RunResult renamed = RunCommand(dir, WithFault("renameat", "EACCES", "1", Cruncher() + " -a store g none"));
    EXPECT_EQ(renamed.err,
              "FATAL ERROR : Couldn't rename the new file to \"none\" (Permission denied), \"none\" not created !!!\n");
    EXPECT_FALSE(FileExists(dir.File("none")));
}

}  // namespace
