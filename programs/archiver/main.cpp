// SPDX-License-Identifier: MIT
// archiver: keeps many files in one archive; one command per run.

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archiver/commands.h"
#include "archiver/help.h"
#include "cli/command_line.h"
#include "cli/messages.h"
#include "cli/program_options.h"
#include "file_system/terminal_text.h"

namespace {

const char* ProgName = "archiver";
int CommandLetter = 0;

// The header keeps the delta distance in one byte.
constexpr int kMaxMemberDelta = 255;

struct CommandLine {
    ArchiverJob Job;
    CommandLineSettings Coding;
    std::vector<const char*> Directories;  // -C, each from the one before
    std::string ArchiveFromStart;          // the archive's path, for a run that changes directory
    std::vector<const char*> Names;
};

std::string Escaped(const char* word)
{
    return EscapeForTerminal(word);
}

[[noreturn]] void Usage()
{
    fprintf(stderr, "Usage: %s [<options>] <command> <archive> [<files>]\n", ProgName);
    fprintf(stderr, "       <command>   = (a)dd | (c)reate | (d)elete | (l)ist | (t)est | e(x)tract all\n");
    fprintf(stderr, "                   | (p)rint to the standard output\n");
    fprintf(stderr, "       <option>    = -a <algorithm> | -g | -o <order> | -t [<delta>] | -v [<level>]\n");
    fprintf(stderr, "                   | -1 ... -9 | -m <size> | -r | -T <threads> | -C <dir> | --help\n");
    fprintf(stderr, "       <algorithm> = store | lzh | bwt | ppm\n");
    exit(1);
}

[[noreturn]] void UsageError(const std::string& text)
{
    Complain("%s", text.c_str());
    Usage();
}

// The archiver's own options.
std::string TakeOption(const OptionMet& option, CommandLine* line)
{
    if (option.Row->Id == 'r')
        line->Job.Recursive = true;
    else
        line->Directories.push_back(option.Value);
    return "";
}

// Options anywhere, then the one-letter command, the archive and the files
// or patterns.
void ParseCommandLine(int argc, char** argv, CommandLine* line)
{
    const std::vector<OptionRow> own = {
        {'r', 'r', "recursive", OptionValue::kNone},
        {'C', 'C', "directory", OptionValue::kRequired},
    };
    std::string error;
    const auto take = [line](const OptionMet& option) { return TakeOption(option, line); };
    if (!ReadProgramCommandLine(argc, argv, own, {"archiver", ProgName, PrintHelp}, Escaped, take, &line->Coding,
                                &line->Job.Program, &line->Names, &error))
        UsageError(error);
    const std::vector<const char*>& names = line->Names;
    if (names.empty())
        UsageError("no command");
    if (strlen(names[0]) != 1 || strchr("acdltxp", tolower(static_cast<unsigned char>(names[0][0]))) == nullptr)
        UsageError("unknown command \"" + Escaped(names[0]) + "\"");
    CommandLetter = tolower(static_cast<unsigned char>(names[0][0]));
    if (names.size() < 2)
        UsageError("no archive");
    line->Job.ArchivePath = names[1];
    line->Job.Args = names.data() + 2;
    line->Job.ArgCount = static_cast<int>(names.size() - 2);
    if ((CommandLetter == 'a' || CommandLetter == 'c') && line->Job.ArgCount == 0)
        UsageError("no file to add");
}

// -C: the names added or extracted are the directory's, while the archive
// stays where the command line named it from.
void EnterDirectory(CommandLine* line)
{
    if (line->Directories.empty())
        return;
    if (line->Job.ArchivePath[0] != '/') {
        std::error_code failure;
        const std::filesystem::path here = std::filesystem::current_path(failure);
        if (failure) {
            Complain("couldn't find the current directory (%s)", failure.message().c_str());
            exit(1);
        }
        line->ArchiveFromStart = (here / line->Job.ArchivePath).string();
        line->Job.ArchivePath = line->ArchiveFromStart.c_str();
    }
    for (const char* directory : line->Directories) {
        if (chdir(directory) != 0) {
            Complain("couldn't enter the directory \"%s\" (%s)", Escaped(directory).c_str(), strerror(errno));
            exit(1);
        }
    }
}

int RunCommand(const ArchiverJob& job)
{
    switch (CommandLetter) {
    case 'a':
        return AddToArchive(job);
    case 'c':
        return CreateArchive(job);
    case 'd':
        return DeleteFiles(job);
    case 'l':
        return ListFiles(job);
    case 't':
        return TestFiles(job);
    case 'p':
        return PrintFiles(job);
    default:
        return ExtractFiles(job);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 0)
        ProgName = argv[0];
    SetProgramName(ProgName);
    CommandLine line;
    StartSettings(&line.Coding);
    line.Coding.MaxDelta = kMaxMemberDelta;
    ParseCommandLine(argc, argv, &line);
    TakeDefaultMemoryLimit(Escaped, &line.Coding);
    EnterDirectory(&line);
    ArchiverJob& job = line.Job;
    job.Settings = line.Coding.Settings;
    if (job.Settings.verbose > 0)
        fprintf(stderr, "Sorvanne Archiver %s\n", sv_version());
    int status = RunCommand(job);
    // Listings and names that never reached the standard output fail the run.
    if (!StandardOutputWritten())
        status = 1;
    // Every ERROR line is a failure the run went on after.
    return status != 0 || ErrorCount() > 0 ? 1 : 0;
}
