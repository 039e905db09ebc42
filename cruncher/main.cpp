// cruncher: compresses one input into one crunched stream, or back with -d.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cli/memory_limit.h"
#include "cli/messages.h"
#include "cli/program_options.h"
#include "cli/setting_options.h"
#include "cruncher/crunch.h"
#include "cruncher/help.h"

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
void ParseCommandLine(int argc, char** argv, CrunchJob* job)
{
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (TakeLongOption(argv[i], {"cruncher", ProgName, PrintHelp}, &job->Program))
            continue;
        switch (ParseSettingOption(argc, argv, &i, &job->Settings)) {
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
        job->Source = argv[i++];
    if (i < argc)
        job->Destination = argv[i++];
    if (i < argc)
        Usage();
}

void DescribeRun(const CrunchJob& job)
{
    fprintf(stderr, "Sorvanne Cruncher (beta)\n");
    fprintf(stderr, "%s %s to %s", Decrunching ? "Decrunching" : "Crunching",
            job.Source != nullptr ? job.Source : "<stdin>",
            job.Destination != nullptr ? job.Destination : "<stdout>");
    if (!Decrunching)
        fprintf(stderr, " using %s algorithm", sv_method_name(job.Settings.method));
    fprintf(stderr, "\n");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 0)
        ProgName = argv[0];
    CrunchJob job{nullptr, nullptr, {}, {}};
    sv_settings_init(&job.Settings);
    job.Settings.memory_limit = DefaultMemoryLimit();
    ParseCommandLine(argc, argv, &job);
    // The stream carries the delta distance in 3 bits.
    if (!Decrunching && job.Settings.method != SV_STORE && job.Settings.delta > 7)
        FatalError("Delta distance %d is out of range (0 to 7)", job.Settings.delta);
    // Coded bytes are of no use on a screen and can drive the terminal.
    if (!Decrunching && job.Destination == nullptr && isatty(STDOUT_FILENO))
        FatalError("Crunched data not written to a terminal");
    if (job.Settings.verbose > 0)
        DescribeRun(job);
    if (Decrunching)
        Decrunch(job);
    else
        Crunch(job);
    // A damaged block was reported and written; the run still failed.
    return ErrorCount() > 0 ? 1 : 0;
}
