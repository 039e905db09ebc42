// SPDX-License-Identifier: MIT
// Helpers shared by the tests: temporary files, running a built program as a
// process, and a tiny bit writer for hand-made streams.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A fresh directory under /tmp for one test, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/sorvanne-test-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

inline Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ToBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

inline bool FileExists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Every file under a folder by its path there (links as "-> target"),
// but the captured output streams of RunCommand: what a run that must
// change nothing is compared on.
inline std::map<std::string, Bytes> Snapshot(const std::string& folder)
{
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        if (name == ".stdout" || name == ".stderr")
            continue;
        if (entry.is_symlink()) {
            const std::string target = std::filesystem::read_symlink(entry.path()).string();
            files[name] = Bytes(target.begin(), target.end());
            files[name].insert(files[name].begin(), {'-', '>', ' '});
        } else if (entry.is_regular_file()) {
            files[name] = ReadFile(entry.path().string());
        } else {
            files[name] = {};
        }
    }
    return files;
}

struct RunResult {
    int status = -1;     // exit status, or 128 + signal number
    Bytes out;           // what the program wrote on standard output
    std::string err;     // what it wrote on standard error
};

// The status of a finished process (`raw` as wait gives it) and what it
// wrote to the two files that held its output streams.
inline RunResult CollectResult(int raw, const std::string& outPath, const std::string& errPath)
{
    RunResult result;
    if (WIFEXITED(raw))
        result.status = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw))
        result.status = 128 + WTERMSIG(raw);
    result.out = ReadFile(outPath);
    const Bytes err = ReadFile(errPath);
    result.err.assign(err.begin(), err.end());
    return result;
}

// Runs `command` (a shell command line) in `dir`, feeding `stdinPath` (or
// nothing) on standard input.
inline RunResult RunCommand(const TempDir& dir, const std::string& command, const std::string& stdinPath = "/dev/null")
{
    const std::string outPath = dir.File(".stdout");
    const std::string errPath = dir.File(".stderr");
    const std::string line = "cd '" + dir.Path() + "' && ( " + command + " ) <'" + stdinPath + "' >'" + outPath +
                             "' 2>'" + errPath + "'";
    return CollectResult(std::system(line.c_str()), outPath, errPath);
}

inline std::string Cruncher()
{
    return CRUNCHER_PATH;
}

// The real files kept in tests/data (see its README): texts, a table, an
// image, a program and sources.
inline const std::vector<std::string>& DataNames()
{
    static const std::vector<std::string> names = {"alice29.txt", "cp.html",     "fields.c", "grammar.lsp",
                                                   "kennedy-head.xls", "ptt5-head", "sum",      "xargs.1"};
    return names;
}

// The path of a data file, which must be there and hold at least a byte: a
// test never goes on with less (a loop that grows a buffer from the file
// would never end), so a missing or empty file fails the test at once.
inline std::string DataFile(const std::string& name)
{
    const std::string path = std::string(TEST_DATA_DIR) + "/" + name;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw std::runtime_error("test data file \"" + path + "\" is missing");
    if (in.tellg() <= 0)
        throw std::runtime_error("test data file \"" + path + "\" is empty");
    return path;
}

inline Bytes ReadDataFile(const std::string& name)
{
    return ReadFile(DataFile(name));
}

// Exactly `size` bytes of real data: the data files one after another, over
// and over, for inputs larger than any one of them.
inline Bytes RepeatedData(size_t size)
{
    Bytes all;
    for (const std::string& name : DataNames()) {
        const Bytes file = ReadDataFile(name);
        all.insert(all.end(), file.begin(), file.end());
    }
    Bytes out;
    out.reserve(size);
    while (out.size() < size)
        out.insert(out.end(), all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), size - out.size())));
    return out;
}

// Deterministic pseudo-random bytes (xorshift), for inputs of any size.
inline Bytes RandomBytes(size_t n, uint32_t seed = 12345, int alphabet = 256)
{
    Bytes bytes(n);
    uint32_t x = seed | 1;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>((x >> 8) % static_cast<uint32_t>(alphabet));
    }
    return bytes;
}

// Builds a bit sequence most significant bit first, bit by bit, for
// hand-made (and malformed) streams.
class HandBits {
public:
    void Put(int n, uint32_t value)
    {
        for (int i = n - 1; i >= 0; i--)
            PutBit(static_cast<int>((value >> i) & 1));
    }
    void PutBit(int bit)
    {
        if (count_ % 8 == 0)
            bytes_.push_back(0);
        if (bit)
            bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
        count_++;
    }
    void PutBytes(const Bytes& data) { bytes_.insert(bytes_.end(), data.begin(), data.end()), count_ += 8 * data.size(); }
    void Align() { count_ = 8 * bytes_.size(); }
    const Bytes& Data() const { return bytes_; }

private:
    Bytes bytes_;
    size_t count_ = 0;
};
