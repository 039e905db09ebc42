// SPDX-License-Identifier: MIT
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

#include <malloc.h>

#include "api_util.h"
#include "cli/memory_limit.h"
#include "file_system/terminal_text.h"
#include "sorvanne.h"
#include "test_util.h"

// Under the sanitizers every case costs some tens of times more; the sweeps
// then take every few cases only, and the optimised build of the same suite
// takes them all. One case in kProcessSample also runs the whole program.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr int kProcessSample = kSanitized ? 4 : 8;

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
        // Bytes left after the stream's end fail the run with a warning.
        errors = errors || line.rfind("ERROR : ", 0) == 0 ||
            line.find(" after the end of the stream ignored") != std::string::npos;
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

// ---- The programs' reading of damaged input, in this process ----
// The sweeps run most cases through the library directly, framing its
// messages and choosing the status as the programs do, and run a sample
// as whole processes to hold the two to the same results.

// What a program run would have printed and written, made in process.
struct InProcess {
    RunResult Run;
    bool Fatal = false;  // the run ended on a fatal error
};

inline sv_settings ProgramSettings(std::string* err)
{
    sv_settings s;
    sv_settings_init(&s);
    s.threads = 0;  // the programs' default
    [[maybe_unused]] const std::string error =
        DefaultMemoryLimit([](const char* word) { return EscapeForTerminal(word); }, &s.memory_limit);
    s.message = CollectMessage;
    s.message_user = err;
    return s;
}

inline void EndInProcess(InProcess* p, sv_status status, const char* text)
{
    if (status != SV_OK) {
        p->Run.err += std::string("FATAL ERROR : ") + text + " !!!\n";
        p->Fatal = true;
    }
    p->Run.status = p->Fatal || p->Run.err.find("ERROR : ") != std::string::npos ? 1 : 0;
}

// `cruncher -d` of `stream`, with the heap's fresh blocks filled with
// `fill` (glibc's perturbation; 0: as they come). Run.out holds what the
// program would have written to its destination before it ended.
inline InProcess DecrunchInProcess(const Bytes& stream, int fill)
{
    InProcess p;
    mallopt(M_PERTURB, fill);
    const sv_settings s = ProgramSettings(&p.Run.err);
    sv_decoder* const decoder = sv_decoder_new(&s, AppendBytes, &p.Run.out);
    sv_decoder_set_concatenated(decoder, 1);
    MemorySource input{&stream};
    sv_status status = sv_decoder_read_header(decoder, ReadPiece, &input);
    if (status == SV_OK)
        status = sv_decoder_run(decoder, ReadPiece, &input);
    // Damaged blocks alone, each reported with an error line, end a run that
    // went through the whole stream.
    if (status == SV_DAMAGED && sv_decoder_error(decoder)[0] == '\0')
        status = SV_OK;
    // What follows the last stream and is none: a warning, and the run fails.
    const uint64_t left = status == SV_OK ? sv_decoder_trailing(decoder) : 0;
    if (left > 0)
        p.Run.err += "WARNING : " + std::to_string(left) + (left == 1 ? " byte" : " bytes") +
            " after the end of the stream ignored...\n";
    EndInProcess(&p, status, sv_decoder_error(decoder));
    if (left > 0)
        p.Run.status = 1;
    sv_decoder_free(decoder);
    mallopt(M_PERTURB, 0);
    return p;
}

inline long ReadMemoryAt(void* user, uint64_t offset, void* buffer, size_t size)
{
    const auto* const file = static_cast<const Bytes*>(user);
    if (offset >= file->size())
        return 0;
    const size_t n = std::min<size_t>(size, file->size() - offset);
    memcpy(buffer, file->data() + offset, n);
    return static_cast<long>(n);
}

// `archiver t` of `archive` (named "d" in its messages).
inline InProcess TestArchiveInProcess(const Bytes& archive)
{
    InProcess p;
    const sv_settings s = ProgramSettings(&p.Run.err);
    sv_status status = SV_OK;
    sv_archive_reader* const reader = sv_archive_open(&s, ReadMemoryAt, const_cast<Bytes*>(&archive),
                                                      archive.size(), &status);
    if (reader == nullptr) {
        p.Run.err += "missing or corrupt archive \"d\"";
        p.Run.status = 1;
        return p;
    }
    sv_member m;
    sv_member_init(&m);
    sv_walk walk = SV_WALK_MEMBER;
    while (status == SV_OK) {
        while ((walk = sv_archive_next(reader, &m)) == SV_WALK_MEMBER) {
            const std::string name = EscapeForTerminal(m.name, m.name_size);
            p.Run.out.insert(p.Run.out.end(), name.begin(), name.end());
            p.Run.out.push_back('\n');
            status = sv_archive_extract(reader, nullptr, nullptr);
            if (status == SV_MEMORY_LIMIT) {
                p.Run.err += std::string("ERROR : ") + sv_archive_error(reader) + " !\n";
                status = SV_OK;
            } else if (status != SV_OK) {
                break;
            }
        }
        // Past a damaged header, on from the next intact one.
        if (status != SV_OK || !(walk == SV_WALK_DAMAGED || (walk == SV_WALK_CUT_OFF && m.offset < archive.size())))
            break;
        uint64_t resume = 0;
        EXPECT_EQ(sv_archive_skip_damage(reader, &resume), SV_OK);
        p.Run.err += "ERROR : GetFileInfo(): bad header at byte " + std::to_string(m.offset);
        if (resume >= archive.size()) {
            p.Run.err += " !\n";
            break;
        }
        p.Run.err += ", " + std::to_string(resume - m.offset) + " bytes skipped, going on at byte " +
                     std::to_string(resume) + " !\n";
    }
    EndInProcess(&p, status, sv_archive_error(reader));
    sv_archive_close(reader);
    return p;
}
