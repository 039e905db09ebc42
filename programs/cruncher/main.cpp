// SPDX-License-Identifier: MIT
// cruncher: compresses one input into one crunched stream, or back with -d;
// --test checks crunched streams.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/messages.h"
#include "cli/program_options.h"
#include "cruncher/crunch.h"
#include "cruncher/help.h"
#include "file_system/terminal_text.h"

namespace {

// Stands only when argc is 0; otherwise main puts argv[0] here before anything reads it.
const char* ProgName = "cruncher";

// --test has no short letter, so its id is a number and not a character.
enum : int { kTestOption = kFirstProgramOption };

// The stream carries the delta distance in 3 bits.
constexpr int kMaxStreamDelta = 7;

// Parsing fills Coding, not Job.Settings, which stays zeroed until main copies the finished
// settings over.
struct CommandLine {
    CrunchJob Job;
    CommandLineSettings Coding;
    bool Decrunching = false;
    bool Testing = false;
    bool ToStandardOutput = false;
    std::vector<const char*> Names;
};

// Serves both as the callback that the option readers use to show a word and for the names in this
// program's own messages.
std::string Escaped(const char* word)
{
    return EscapeForTerminal(word);
}

// Ends with status 1, so code after a call may rely on the command line being valid.
[[noreturn]] void Usage()
{
    fprintf(stderr, "Usage: %s [<options>] [<source> [<destination>]]\n", ProgName);
    fprintf(stderr, "       <option> = -a <algo> | -d | -g | -o <order> | -t [<delta>] | -v [<level>]\n");
    fprintf(stderr, "                | -1 ... -9 | -c | -f | -k | -q | -m <size> | -T <threads>\n");
    fprintf(stderr, "                | --test | --help\n");
    exit(1);
}

[[noreturn]] void UsageError(const std::string& text)
{
    Complain("%s", text.c_str());
    Usage();
}

// The cruncher's own options.
std::string TakeOption(const OptionMet& option, CommandLine* line)
{
    // None of these options takes a value, so none can fail and the error text is always empty.
    switch (option.Row->Id) {
    case 'd':
        line->Decrunching = true;
        break;
    case 'c':
        line->ToStandardOutput = true;
        break;
    case 'f':
        line->Job.Force = true;
        break;
    case 'q':
        DropWarnings();
        break;
    case kTestOption:
        line->Testing = true;
        break;
    default:
        break;  // -k: the input is always kept
    }
    return "";
}

// A lone "-" names the standard input or output, as no name does.
const char* StreamOrName(const char* name)
{
    // Only the exact word "-" becomes null: "-x" and an empty word stay names, and a file called
    // "-" can be reached as "./-".
    return name[0] == '-' && name[1] == '\0' ? nullptr : name;
}

// Options anywhere, then the names: a source and a destination at most
// (any number to test).
void ParseCommandLine(int argc, char** argv, CommandLine* line)
{
    const std::vector<OptionRow> own = {
        {'d', 'd', "decompress", OptionValue::kNone}, {'c', 'c', "stdout", OptionValue::kNone},
        {'f', 'f', "force", OptionValue::kNone},      {'k', 'k', "keep", OptionValue::kNone},
        {'q', 'q', "quiet", OptionValue::kNone},      {kTestOption, 0, "test", OptionValue::kNone},
    };
    std::string error;
    const auto take = [line](const OptionMet& option) { return TakeOption(option, line); };
    if (!ReadProgramCommandLine(argc, argv, own, {"cruncher", ProgName, PrintHelp}, Escaped, take, &line->Coding,
                                &line->Job.Program, &line->Names, &error))
        UsageError(error);
    const std::vector<const char*>& names = line->Names;
    // Names stays as read for TestAll, which takes any number of them. Job.Source and
    // Job.Destination stay null, and -c has no effect.
    if (line->Testing)
        return;
    if (names.size() > 2)
        UsageError("a name too many: \"" + Escaped(names[2]) + "\" (a source and a destination at most)");
    // "-c in" passes and leaves Destination null, the standard output. "-c in -" is refused too,
    // although both mean the same place.
    if (line->ToStandardOutput && names.size() > 1)
        UsageError("option -c writes to the standard output, not to \"" + Escaped(names[1]) + "\"");
    if (!names.empty())
        line->Job.Source = StreamOrName(names[0]);
    if (names.size() > 1)
        line->Job.Destination = StreamOrName(names[1]);
}

void PrintBanner()
{
    fprintf(stderr, "Sorvanne Cruncher %s\n", sv_version());
}

// All of it goes to the standard error, because the standard output may be carrying the stream
// itself.
void DescribeRun(const CrunchJob& job, bool decrunching)
{
    PrintBanner();
    fprintf(stderr, "%s %s to %s", decrunching ? "Decrunching" : "Crunching",
            job.Source != nullptr ? Escaped(job.Source).c_str() : "<stdin>",
            job.Destination != nullptr ? Escaped(job.Destination).c_str() : "<stdout>");
    if (!decrunching)
        fprintf(stderr, " using %s algorithm", sv_method_name(job.Settings.method));
    fprintf(stderr, "\n");
}

// Each name in turn, the standard input for none; 1 when any was not sound.
int TestAll(const CommandLine& line)
{
    const bool verbose = line.Job.Settings.verbose > 0;
    if (verbose)
        PrintBanner();
    // A copy, since the line is const; the "-" added to an empty list turns into the standard
    // input through StreamOrName.
    std::vector<const char*> names = line.Names;
    if (names.empty())
        names.push_back("-");
    bool sound = true;
    for (const char* name : names) {
        const char* const path = StreamOrName(name);
        if (verbose)
            fprintf(stderr, "Testing %s\n", path != nullptr ? Escaped(path).c_str() : "<stdin>");
        // TestStream stands to the left of && on purpose: the other way round, the first bad file
        // would keep all later ones from being tested.
        sound = TestStream(line.Job, path) && sound;
    }
    return sound ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 0)
        ProgName = argv[0];
    SetProgramName(ProgName);
    CommandLine line;
    // The defaults and MaxDelta have to be in place before parsing, which overwrites the former
    // and checks -t against the latter.
    StartSettings(&line.Coding);
    line.Coding.MaxDelta = kMaxStreamDelta;
    ParseCommandLine(argc, argv, &line);
    TakeDefaultMemoryLimit(Escaped, &line.Coding);
    CrunchJob& job = line.Job;
    // Copied only now, when both the options and the default memory limit are in; a later change
    // to line.Coding would not reach the job.
    job.Settings = line.Coding.Settings;
    if (line.Testing)
        return TestAll(line);
    if (job.Settings.verbose > 0)
        DescribeRun(job, line.Decrunching);
    // Crunch returns nothing, as its failures end the run, so this can turn false only through
    // Decrunch, when bytes were left over after the last stream.
    bool whole = true;
    if (line.Decrunching)
        whole = Decrunch(job);
    else
        Crunch(job);
    // A damaged block was reported and written; the run still failed.
    return ErrorCount() > 0 || !whole ? 1 : 0;
}
