// Helpers for the damaged-input sweeps: how a run of either program on
// damaged data may end, and the damage itself.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

// Under the sanitizers every run of a program costs some tens of times
// more; the sweeps then take every few cases only, and the optimised build
// of the same suite takes them all.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A run that meets damage ends in one of two ways, both with status 1:
// error lines after which it went on to its end (a checksum mismatch, a
// code table that is no complete code), or a fatal line last. Status 0 is
// a run that met no damage: warnings at most. Anything else, a signal, a
// sanitizer or undefined-behaviour report, a line of any other shape, is a
// fault; so is a fatal text outside the set the decoders are known to give.
inline std::string CheckDamagedRun(const RunResult& r)
{
    static const std::regex kReturning(R"((ERROR : .* !)|(WARNING : .*\.\.\.))");
    static const std::regex kFatal(
        R"(FATAL ERROR : ()"
        R"(GetBits?\(\): unexpected EOF in input stream|)"
        R"(GetHufSymbol\(\): invalid code|)"
        R"(BlockPos \(-?\d+\) != N \(\d+\) in DecodeRLE\(\)|)"
        R"(HufBlockSize \(\d+\) > N \(\d+\) in ReceiveHufBlock\(\)|)"
        R"(BlockNb \(\d+\) > \d+ in ReceiveHufBlock\(\)|)"
        R"(Selector \(\d+\) >= TableNb \(\d+\) in ReceiveHufBlock\(\)|)"
        R"(N \(\d+\) > \d+ in BWTDecode\(\)|)"
        R"(Not an SCr file|Unknown algorithm -?\d+|)"
        R"(Bad CRC|GetFile\(\): fseek\(\)|DeleteFiles\(\): .*|AddToArchive\(\): .*|)"
        R"(Malloc\(-?\d+\): malloc\(\) = NULL)"
        R"() !!!)");
    if (r.status != 0 && r.status != 1)
        return "ended with status " + std::to_string(r.status) + "\n" + r.err;
    // The archiver's refusal of a file that is no archive ends with a
    // line of its own, unframed and without a line end.
    static const std::regex kRefusal(R"(((.*\n)*)missing or corrupt archive "[^"\n]*")");
    std::smatch refusal;
    if (r.status == 1 && std::regex_match(r.err, refusal, kRefusal)) {
        const std::string before = refusal[1].str();
        return before.empty() ? "" : CheckDamagedRun(RunResult{1, {}, before + "ERROR : refused !\n"});
    }
    std::istringstream lines(r.err);
    std::string line;
    std::string last;
    bool errors = false;
    while (std::getline(lines, line)) {
        if (!last.empty() && !std::regex_match(last, kReturning))
            return "unexpected line: " + last + "\n" + r.err;
        errors = errors || line.rfind("ERROR : ", 0) == 0;
        last = line;
    }
    if (r.status == 0 && errors)
        return "status 0 after an error line\n" + r.err;
    if (r.status == 0 || std::regex_match(last, kFatal))
        return "";
    if (!std::regex_match(last, kReturning))
        return "status 1 without a known fatal line: " + last + "\n" + r.err;
    return errors ? "" : "status 1 without an error line\n" + r.err;
}

// A run that reported damage, went on to its end and wrote what it decoded.
inline bool WroteDamagedOutput(const RunResult& r)
{
    return r.status == 1 && r.err.find("FATAL ERROR : ") == std::string::npos;
}

extern char** environ;

// Runs `program` with `args` in `dir` directly (no shell: thousands of runs
// stay cheap), with the heap's fresh blocks filled with `fill` (glibc's
// perturbation, or the sanitizer's fill byte; 0: left as they come). A run that takes minutes is
// a hang: the alarm, kept across exec, ends it with a signal.
inline RunResult RunHostile(const TempDir& dir, const std::string& program, const std::vector<std::string>& args,
                            int fill)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++) {
        if (strncmp(*e, "MALLOC_PERTURB_=", 16) != 0 && strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
            env.push_back(*e);
    }
    // Memory still held at a fatal exit is no fault; the leak scan would
    // double the cost of every run.
    const char* const asan = getenv("ASAN_OPTIONS");
    std::string asanOptions = std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                              "detect_leaks=0";
    if (fill != 0) {
        env.push_back("MALLOC_PERTURB_=" + std::to_string(fill));
        asanOptions += ":malloc_fill_byte=" + std::to_string(fill) + ":max_malloc_fill_size=2147483647";
    }
    env.push_back(asanOptions);
    const std::string outPath = dir.File(".stdout");
    const std::string errPath = dir.File(".stderr");
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.Path().c_str()) != 0)
            _exit(126);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        alarm(120);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    return CollectResult(raw, outPath, errPath);
}

inline Bytes Truncated(const Bytes& data, size_t length)
{
    return Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
}

inline Bytes Flipped(Bytes data, size_t bit)
{
    data[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
    return data;
}
