// archiver: keeps many files in one archive; one command per run.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archiver/commands.h"
#include "engine/engine.h"
#include "engine/setting_options.h"
#include "foundation/messages.h"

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
void ParseCommandLine(int argc, char** argv)
{
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        // A trailing -a leaves the command missing; other options are refused.
        if (ParseSettingOption(argc, argv, &i) != OptionResult::kTaken)
            Usage();
    }
    if (i >= argc || strlen(argv[i]) != 1)
        Usage();
    CommandLetter = tolower(static_cast<unsigned char>(argv[i++][0]));
    if (i >= argc)
        Usage();
    ArchivePath = argv[i++];
    Args = argv + i;
    ArgCount = argc - i;
    if (strchr("acdltx", CommandLetter) == nullptr || CommandLetter == '\0')
        Usage();
    if ((CommandLetter == 'a' || CommandLetter == 'c') && ArgCount == 0)
        Usage();
}

int RunCommand()
{
    switch (CommandLetter) {
    case 'a':
        return AddToArchive();
    case 'c':
        return CreateArchive();
    case 'd':
        return DeleteFiles();
    case 'l':
        return ListFiles();
    case 't':
        return TestFiles();
    default:
        return ExtractFiles();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 0)
        ProgName = argv[0];
    ParseCommandLine(argc, argv);
    if (Verbose > 0)
        fprintf(stderr, "Sorvanne Archiver (beta)\n");
    const int status = RunCommand();
    // Every ERROR line is a failure the run went on after.
    return status != 0 || ErrorCount() > 0 ? 1 : 0;
}
