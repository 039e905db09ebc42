// archiver: keeps many files in one archive; one command per run.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archiver/commands.h"
#include "archiver/help.h"
#include "cli/memory_limit.h"
#include "cli/messages.h"
#include "cli/program_options.h"
#include "cli/setting_options.h"

namespace {

const char* ProgName = "archiver";
int CommandLetter = 0;

[[noreturn]] void Usage()
{
    fprintf(stderr, "Usage: %s [<options>] <command> <archive> [<files>]\n", ProgName);
    fprintf(stderr, "       <command>   = (a)dd | (c)reate | (d)elete | (l)ist | (t)est | e(x)tract all\n");
    fprintf(stderr, "       <option>    = -a <algorithm> | -g | -o <order> | -t [<delta>] | -v [<level>]\n");
    fprintf(stderr, "       <algorithm> = store | lzh | bwt | ppm\n");
    exit(1);
}

// Options, then the one-letter command, the archive and the files or
// patterns. Only the second character of an option is looked at.
void ParseCommandLine(int argc, char** argv, ArchiverJob* job)
{
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (TakeLongOption(argv[i], {"archiver", ProgName, PrintHelp}, &job->Program))
            continue;
        // A trailing -a leaves the command missing; other options are refused.
        const OptionResult result = ParseSettingOption(argc, argv, &i, &job->Settings);
        if (result == OptionResult::kNotSetting && argv[i][1] == 'r')
            job->Recursive = true;
        else if (result != OptionResult::kTaken)
            Usage();
    }
    if (i >= argc || strlen(argv[i]) != 1)
        Usage();
    CommandLetter = tolower(static_cast<unsigned char>(argv[i++][0]));
    if (i >= argc)
        Usage();
    job->ArchivePath = argv[i++];
    job->Args = argv + i;
    job->ArgCount = argc - i;
    if (strchr("acdltx", CommandLetter) == nullptr || CommandLetter == '\0')
        Usage();
    if ((CommandLetter == 'a' || CommandLetter == 'c') && job->ArgCount == 0)
        Usage();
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
    default:
        return ExtractFiles(job);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 0)
        ProgName = argv[0];
    ArchiverJob job;
    sv_settings_init(&job.Settings);
    job.Settings.memory_limit = DefaultMemoryLimit();
    ParseCommandLine(argc, argv, &job);
    if (job.Settings.verbose > 0)
        fprintf(stderr, "Sorvanne Archiver (beta)\n");
    const int status = RunCommand(job);
    // Every ERROR line is a failure the run went on after.
    return status != 0 || ErrorCount() > 0 ? 1 : 0;
}
