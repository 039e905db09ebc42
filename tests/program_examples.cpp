// SPDX-License-Identifier: MIT
// The command lines that the manual pages and the README show, run as a
// user would type them, one after another in one folder: each ends with
// status 0 and does what its page says.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "archiver_util.h"

namespace {

// Runs `line` with both programs on the PATH.
RunResult Typed(const TempDir& dir, const std::string& line)
{
    const std::string cruncher = Cruncher();
    const std::string archiver = Archiver();
    // Cutting at the last slash leaves each program's folder: "/b/cruncher" gives "/b". The paths
    // must be absolute, or a line that changes folder with cd would no longer find the programs.
    const std::string path = cruncher.substr(0, cruncher.rfind('/')) + ":" + archiver.substr(0, archiver.rfind('/'));
    // The assignment is a command of its own before &&, so it holds for every command in the line,
    // also after a pipe or a second &&. The old PATH stays at the end for tar, cat and cmp.
    return RunCommand(dir, "PATH='" + path + "':\"$PATH\" && " + line);
}

void ExpectAllWork(const TempDir& dir, const std::vector<std::string>& lines)
{
    // The lines build on each other through the files they leave, so their order matters. A
    // failure is recorded and the rest still run. For a pipeline the shell gives the status of the
    // last command only, which is why the tests also compare results afterwards.
    for (const std::string& line : lines) {
        const RunResult r = Typed(dir, line);
        EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
    }
}

TEST(ProgramExamples, TheCruncherPageAndTheReadme)
{
    TempDir dir;
    const Bytes text = ReadDataFile("alice29.txt");
    WriteFile(dir.File("report.txt"), ReadDataFile("xargs.1"));
    WriteFile(dir.File("book.txt"), text);
    WriteFile(dir.File("alice.txt"), text);
    WriteFile(dir.File("samples.raw"), ReadDataFile("kennedy-head.xls"));
    // The folder must exist before the file inside it can be written.
    mkdir(dir.File("dir").c_str(), 0755);
    WriteFile(dir.File("dir/f.c"), ReadDataFile("fields.c"));
    WriteFile(dir.File("part1"), ToBytes("the first part, "));
    WriteFile(dir.File("part2"), ToBytes("the second part\n"));
    // report.txt is still there when report.scr is unpacked over it, hence the -f. The *.scr of
    // --test takes in all the streams made up to that line, but not alice.scr, which comes later.
    ExpectAllWork(dir,
                  {
                      "cruncher report.txt report.scr",
                      "tar cf - dir | cruncher -a bwt > dir.tar.scr",
                      "rm -r dir && cruncher -d dir.tar.scr | tar xf -",
                      "cruncher -a ppm -o 5 book.txt book.scr",
                      "cruncher -a lzh -g -t 2 samples.raw samples.scr",
                      "cruncher -f -d report.scr report.txt",
                      "cruncher part1 part1.scr && cruncher part2 part2.scr",
                      "cruncher --test *.scr",
                      "cat part1.scr part2.scr | cruncher -d > whole",
                      "cruncher alice.txt alice.scr",
                      "cruncher -d alice.scr alice.back",
                      "cmp alice.txt alice.back && ls -l alice.txt alice.scr",
                      "cruncher -a ppm -o 5 alice.txt alice.ppm",
                  });
    // The typed rm -r deleted this file, so it can only have come back through the cruncher and
    // tar.
    EXPECT_EQ(ReadFile(dir.File("dir/f.c")), ReadDataFile("fields.c"));
    EXPECT_EQ(ReadFile(dir.File("report.txt")), ReadDataFile("xargs.1"));
    // Two streams joined by cat decode to both contents, one after the other.
    EXPECT_EQ(Text(ReadFile(dir.File("whole"))), "the first part, the second part\n");
}

TEST(ProgramExamples, TheArchiverPageAndTheReadme)
{
    TempDir dir;
    WriteFile(dir.File("main.c"), ReadDataFile("fields.c"));
    WriteFile(dir.File("util.h"), ToBytes("int util(void);\n"));
    WriteFile(dir.File("README"), ToBytes("read me\n"));
    WriteFile(dir.File("notes.txt"), ToBytes("notes\n"));
    WriteFile(dir.File("a.log"), ReadDataFile("cp.html"));
    mkdir(dir.File("project").c_str(), 0755);
    WriteFile(dir.File("project/p.txt"), ToBytes("project\n"));
    mkdir(dir.File("data").c_str(), 0755);
    WriteFile(dir.File("data/alice29.txt"), ReadDataFile("alice29.txt"));
    // This folder is the target of -C, apart from the sources, so what is found in it was
    // extracted.
    TempDir elsewhere;
    // Quoted patterns reach the archiver and are matched against members, while unquoted ones are
    // expanded by the shell to files. The extraction to the other folder has to come before the
    // line that deletes '*.h'. project.arc is created twice, so c must also succeed when the
    // archive already exists.
    ExpectAllWork(dir,
                  {
                      "archiver c src.arc *.c *.h",
                      "archiver -a ppm -o 5 a src.arc README",
                      "archiver l src.arc '*.c'",
                      "archiver x src.arc 'ma?n.c'",
                      "archiver -a bwt -g c logs.arc *.log",
                      "archiver -r c project.arc project",
                      "archiver x src.arc -C " + elsewhere.Path(),
                      "archiver p src.arc README | cat",
                      "archiver -r c project.arc project",
                      "archiver -a bwt a src.arc notes.txt",
                      "archiver l src.arc",
                      "archiver t src.arc '*.c'",
                      "archiver d src.arc '*.h'",
                      "archiver -r c data.arc data",
                      "archiver l data.arc",
                      "archiver t data.arc",
                      "mkdir restored && cd restored && archiver x ../data.arc '*.txt'",
                  });
    EXPECT_EQ(ReadFile(elsewhere.File("util.h")), ToBytes("int util(void);\n"));
    // The pattern '*.txt' has to match the member data/alice29.txt across its slash, and
    // extraction has to create the data folder.
    EXPECT_EQ(ReadFile(dir.File("restored/data/alice29.txt")), ReadDataFile("alice29.txt"));
    // README must have survived the later add and delete on src.arc, and p must print its content
    // with nothing around it.
    EXPECT_EQ(Text(Typed(dir, "archiver p src.arc README").out), "read me\n");
}

}  // namespace
