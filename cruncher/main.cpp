// cruncher: compresses one input into one crunched stream, or back with -d.

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "cruncher/crunch.h"
#include "engine/engine.h"
#include "foundation/messages.h"

namespace {

const char* ProgName = "cruncher";
bool Decrunching = false;

[[noreturn]] void Usage()
{
    fprintf(stderr, "Usage: %s [<options>] [<source> [<destination>]]\n", ProgName);
    fprintf(stderr, "       <option> = -a <algo> | -d | -g | -o <order> | -t [<delta>] | -v [<level>]\n");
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

// Options come first; only the second character of an option is looked at.
// The first argument that is not an option is the source, the next one the
// destination; options after them are not recognised.
void ParseCommandLine(int argc, char** argv)
{
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        const bool hasNext = i + 1 < argc;
        switch (argv[i][1]) {
        case 'a':
            if (!hasNext)
                return;
            UpperCase(argv[++i]);
            Algo = AlgoFromName(argv[i]);
            if (Algo < 0)
                Usage();
            break;
        case 'd':
            Decrunching = true;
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
            break;
        }
    }
    if (i < argc)
        Source = argv[i++];
    if (i < argc)
        Destination = argv[i++];
    if (i < argc)
        Usage();
}

void DescribeRun()
{
    fprintf(stderr, "Sorvanne Cruncher (beta)\n");
    fprintf(stderr, "%s %s to %s", Decrunching ? "Decrunching" : "Crunching",
            Source != nullptr ? Source : "<stdin>", Destination != nullptr ? Destination : "<stdout>");
    if (!Decrunching)
        fprintf(stderr, " using %s algorithm", AlgoName(Algo));
    fprintf(stderr, "\n");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 0)
        ProgName = argv[0];
    ParseCommandLine(argc, argv);
    // The stream carries the delta distance in 3 bits.
    if (!Decrunching && Algo != kStore && Delta > 7)
        FatalError("Delta distance %d is out of range (0 to 7)", Delta);
    if (Verbose > 0)
        DescribeRun();
    if (Decrunching)
        Decrunch();
    else
        Crunch();
    return 0;
}
