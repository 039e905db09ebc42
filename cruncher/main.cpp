// cruncher: compresses one input into one crunched stream, or back with -d.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cruncher/crunch.h"
#include "engine/engine.h"
#include "engine/setting_options.h"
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

// Options come first; only the second character of an option is looked at.
// The first argument that is not an option is the source, the next one the
// destination; options after them are not recognised.
void ParseCommandLine(int argc, char** argv)
{
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        switch (ParseSettingOption(argc, argv, &i)) {
        case OptionResult::kTaken:
            break;
        case OptionResult::kNotSetting:
            if (argv[i][1] == 'd')
                Decrunching = true;
            break;  // other options are skipped
        case OptionResult::kUnknownMethod:
            Usage();
        case OptionResult::kMissingMethod:
            return;  // a trailing -a is ignored and parsing ends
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
    // Coded bytes are of no use on a screen and can drive the terminal.
    if (!Decrunching && Destination == nullptr && isatty(STDOUT_FILENO))
        FatalError("Crunched data not written to a terminal");
    if (Verbose > 0)
        DescribeRun();
    if (Decrunching)
        Decrunch();
    else
        Crunch();
    // A damaged block was reported and written; the run still failed.
    return ErrorCount() > 0 ? 1 : 0;
}
