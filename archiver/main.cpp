// archiver: keeps many files in one archive; one command per run.

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archiver/commands.h"
#include "engine/engine.h"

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

bool StartsWithDigit(const char* arg)
{
    return isdigit(static_cast<unsigned char>(arg[0])) != 0;
}

// The decimal digits at the start of the argument; values past INT_MAX stay
// at INT_MAX instead of wrapping.
int LeadingNumber(const char* arg)
{
    long long value = 0;
    for (const char* p = arg; isdigit(static_cast<unsigned char>(*p)); p++) {
        value = value * 10 + (*p - '0');
        if (value > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(value);
}

void UpperCase(char* text)
{
    for (char* p = text; *p != '\0'; p++)
        *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
}

// Options, then the one-letter command, the archive and the files or
// patterns. Only the second character of an option is looked at.
void ParseCommandLine(int argc, char** argv)
{
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        const bool hasNext = i + 1 < argc;
        switch (argv[i][1]) {
        case 'a':
            if (!hasNext)
                Usage();  // parsing ends here and the command is missing
            UpperCase(argv[++i]);
            Algo = AlgoFromName(argv[i]);
            if (Algo < 0)
                Usage();
            break;
        case 'g':
            MergeBlocks = 1;
            break;
        case 'o':
            if (hasNext && StartsWithDigit(argv[i + 1]))
                Order = LeadingNumber(argv[++i]);
            break;
        case 't':
            Delta = -1;
            if (hasNext && StartsWithDigit(argv[i + 1]))
                Delta = LeadingNumber(argv[++i]);
            break;
        case 'v':
            Verbose = 1;
            if (hasNext && StartsWithDigit(argv[i + 1]))
                Verbose = LeadingNumber(argv[++i]);
            break;
        default:
            Usage();
        }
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
    return RunCommand();
}
