// SPDX-License-Identifier: MIT
// --help and --version of both programs, run as processes: what they print
// and where, their status, and the command lines whose meaning stays as it
// was.

#include <gtest/gtest.h>

#include <sstream>

#include "archiver_util.h"
#include "sorvanne.h"

namespace {

struct Program {
    std::string Path;
    std::string Name;
    std::string UsageLine;                // the first line of the usage text
    std::vector<std::string> OwnOptions;  // the options only this program has
};

std::vector<Program> Programs()
{
    return {{Cruncher(),
             "cruncher",
             "Usage: " + Cruncher() + " [<options>] [<source> [<destination>]]",
             {"-d, --decompress", "-c, --stdout", "-f, --force", "-k, --keep", "-q, --quiet", "    --test"}},
            {Archiver(),
             "archiver",
             "Usage: " + Archiver() + " [<options>] <command> <archive> [<files>]",
             {"-r, --recursive", "-C, --directory=DIR"}}};
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The help's entry for an option or a command: the line that starts with
// it after the indentation, and the lines indented further that go on
// with it.
std::string LineFor(const std::string& help, const std::string& word)
{
    std::string entry;
    for (const std::string& line : Lines(help)) {
        if (!entry.empty() && line.rfind("        ", 0) != 0)
            break;
        if (!entry.empty() || line.rfind("  " + word, 0) == 0)
            entry += line + "\n";
    }
    return entry;
}

TEST(ProgramHelp, ListsEveryOptionWithItsDefaultOnStandardOutput)
{
    TempDir dir;
    for (const Program& program : Programs()) {
        // Options before it are parsed as usual; the first of --help and
        // --version wins.
        for (const char* args : {"--help", "-a bwt -o 5 -v --help", "--no-progress --help --version", "x y --help"}) {
            const std::string run = program.Name + " " + args;
            const RunResult r = RunCommand(dir, program.Path + " " + args);
            EXPECT_EQ(r.status, 0) << run;
            EXPECT_EQ(r.err, "") << run;
            const std::string help = Text(r.out);
            const std::vector<std::string> lines = Lines(help);
            ASSERT_FALSE(lines.empty()) << run;
            EXPECT_EQ(lines.front(), program.UsageLine) << run;
            std::vector<std::string> options = {"-a, --method=ALGO", "-g, --merge",       "-o, --order=N",
                                                "-t, --delta[=N]",   "-v, --verbose[=N]", "-m, --memory=SIZE",
                                                "-T, --threads=N"};
            options.insert(options.end(), program.OwnOptions.begin(), program.OwnOptions.end());
            for (const std::string& option : options) {
                const std::string line = LineFor(help, option);
                EXPECT_NE(line, "") << run << ": " << option << " in\n" << help;
                if (option.find("--test") == std::string::npos && option.find("--keep") == std::string::npos) {
                    EXPECT_NE(line.find("(default"), std::string::npos) << run << ": " << option << " in\n" << help;
                }
            }
            for (const char* option : {"    --no-progress", "    --help", "    --version"})
                EXPECT_NE(LineFor(help, option), "") << run << ": " << option;
            // The usage line holds the program's path; the rest fits a terminal.
            for (size_t i = 1; i < lines.size(); i++)
                EXPECT_LE(lines[i].size(), 80u) << lines[i];
        }
    }
}

TEST(ProgramHelp, ArchiverListsEveryCommand)
{
    TempDir dir;
    const std::string help = Text(RunArchiver(dir, "--help").out);
    for (const char* command : {"a", "c", "d", "l", "t", "x"})
        EXPECT_NE(LineFor(help, command), "") << command << " in\n" << help;
}

TEST(ProgramHelp, VersionIsTheProjectsOnStandardOutput)
{
    TempDir dir;
    EXPECT_EQ(std::string(sv_version()), PROJECT_VERSION_TEXT);
    for (const Program& program : Programs()) {
        for (const char* args : {"--version", "-g --version --help"}) {
            const RunResult r = RunCommand(dir, program.Path + " " + args);
            EXPECT_EQ(r.status, 0) << program.Name << " " << args;
            EXPECT_EQ(r.err, "") << program.Name << " " << args;
            EXPECT_EQ(Text(r.out), program.Name + " (Sorvanne) " PROJECT_VERSION_TEXT "\n") << args;
        }
    }
}

TEST(ProgramHelp, AnOutputThatCannotBeWrittenFailsTheRun)
{
    if (!FileExists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    TempDir dir;
    for (const Program& program : Programs()) {
        for (const char* option : {"--help", "--version"})
            EXPECT_EQ(RunCommand(dir, program.Path + " " + option + " >/dev/full").status, 1) << option;
    }
}

// --help and --version are options like any other: anywhere on the
// command line, and never after "--", where every word is a name.
TEST(ProgramHelp, OptionsAnywhereAndNamesAfterTwoDashes)
{
    TempDir dir;
    WriteFile(dir.File("abc"), ToBytes("abc"));
    WriteFile(dir.File("--help"), ToBytes("a file"));
    ASSERT_EQ(RunArchiver(dir, "-a store c x.sar abc").status, 0);
    const std::string listing = Text(RunArchiver(dir, "l x.sar").out);
    const std::string help = Text(RunArchiver(dir, "--help").out);
    struct Case {
        std::string command;
        std::string out;  // what standard output holds
    };
    const Case cases[] = {
        {Archiver() + " --no-progress l x.sar", listing},
        {Archiver() + " l x.sar --no-progress", listing},
        {Archiver() + " l x.sar --help", help},
        {Archiver() + " -a store c y.sar -- --help", "--help\n"},  // a file to add
        {Cruncher() + " --verbose=0 --no-progress -a store abc out.scr", ""},
        {Cruncher() + " -f -a store -- abc --help", ""},  // the destination, replaced
    };
    for (const Case& c : cases) {
        const RunResult r = RunCommand(dir, c.command);
        EXPECT_EQ(r.status, 0) << c.command << "\n" << r.err;
        EXPECT_EQ(Text(r.out), c.out) << c.command;
        EXPECT_EQ(r.err, "") << c.command;
    }
    EXPECT_EQ(Text(ReadFile(dir.File("out.scr"))).substr(0, 4), "SCr0");
    EXPECT_EQ(ReadFile(dir.File("--help")), ReadFile(dir.File("out.scr")));
    EXPECT_EQ(Text(RunArchiver(dir, "t y.sar").out), "--help\n");
}

}  // namespace
