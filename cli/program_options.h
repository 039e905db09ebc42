// What a run is asked besides the coding settings: the long options both
// programs take as whole arguments, before the short ones are looked at.
#pragma once

// Options about the run itself rather than its bytes.
struct ProgramOptions {
    bool Progress = true;  // a progress line on a terminal; --no-progress clears it
};

// How a program names itself: --version shows `Name`, --help calls
// `PrintHelp` with `InvokedAs` (the first word of the command line, as the
// usage text shows it).
struct ProgramText {
    const char* Name;
    const char* InvokedAs;
    void (*PrintHelp)(const char* invokedAs);
};

// Takes --help and --version, which print on the standard output and end
// the run (status 0, or 1 when the output could not be written), and
// --no-progress, which is noted in `options`. Each is known only as the
// whole argument, so every other command line keeps its old meaning: false
// for anything else.
[[nodiscard]] bool TakeLongOption(const char* arg, const ProgramText& program, ProgramOptions* options);
