// Outputs that survive a crash: what each program flushes to the disk
// before it says it is done, and how a failed write, flush, rename or read
// is told (the step, the system's reason, and the state the file is left
// in). Failures are injected with strace; where it cannot trace, the tests
// are skipped.

#include <gtest/gtest.h>

#include "archiver_util.h"
#include "small_disk.h"

namespace {

// How many calls of `call` `command` makes, run in `dir`; -1 where strace
// cannot trace.
int CountCalls(const TempDir& dir, const std::string& call, const std::string& command)
{
    const std::string log = dir.File(".trace");
    const RunResult r = RunCommand(dir, "strace -f -o '" + log + "' -e trace=" + call + " " + command);
    if (r.status == 127 || !FileExists(log))
        return -1;
    const std::string trace = Text(ReadFile(log));
    int count = 0;
    for (size_t at = trace.find(call + "("); at != std::string::npos; at = trace.find(call + "(", at + 1))
        count++;
    unlink(log.c_str());
    return count;
}

// A file that replaces the only copy is flushed before it is renamed into
// place, and its folder after; a file added to is flushed before the run
// ends; an extracted member is flushed only when it replaces a file, as a
// crash can only lose a new one whole.
TEST(Durability, WhatIsFlushed)
{
    TempDir dir;
    for (const char* name : {"f", "g", "h"})
        WriteFile(dir.File(name), ToBytes(name));
    struct Case {
        const char* command;
        int flushes;
    };
    const std::string archiver = Archiver() + " ";
    const Case cases[] = {
        {"c x.sar f g h", 2},                                  // the new archive, then its folder
        {"a x.sar f", 1},                                      // the archive, before the run says it is done
        {"d x.sar g", 2},                                      // the copy, then its folder
        {"t x.sar", 0},       {"l x.sar", 0}, {"x x.sar", 3},  // f, h and the second f replace files
    };
    for (const Case& c : cases) {
        const int flushes = CountCalls(dir, "fsync", archiver + c.command);
        if (flushes < 0)
            GTEST_SKIP() << "strace cannot trace here";
        EXPECT_EQ(flushes, c.flushes) << c.command;
    }
    TempDir fresh;
    // Into an empty folder only the second f replaces a file.
    EXPECT_EQ(CountCalls(fresh, "fsync", archiver + "x " + dir.File("x.sar")), 1);
    EXPECT_EQ(CountCalls(dir, "fsync", Cruncher() + " f f.scr"), 2);
    EXPECT_EQ(CountCalls(dir, "fsync", Cruncher() + " -d f.scr f.out"), 2);
    EXPECT_EQ(CountCalls(dir, "fsync", Cruncher() + " f >/dev/null"), 0);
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
        {"x x.sar f", "fsync", "EIO", "1",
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
        const RunResult r = RunCommand(dir, WithFault("fsync", "EIO", when, Cruncher() + " -a store g out"));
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
