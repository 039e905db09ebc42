// SPDX-License-Identifier: MIT
// Replays fuzz inputs without libFuzzer: every file named on the command
// line, and every file in every directory named, goes once through the
// target, in name order so that a failing replay fails the same way again.
// The test suite runs each seed corpus this way, so the targets and their
// seeds stay sound in the ordinary build.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The number of inputs replayed, or -1 when a path cannot be read.
int Replay(const std::string& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return -1;
    }
    if (!S_ISDIR(status.st_mode)) {
        const FuzzBytes bytes = ReadFileBytes(path.c_str());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        return 1;
    }
    DIR* const dir = opendir(path.c_str());
    if (dir == nullptr)
        return -1;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            names.push_back(path + "/" + entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    int count = 0;
    for (const std::string& name : names) {
        const int done = Replay(name);
        if (done < 0)
            return done;
        count += done;
    }
    return count;
}

}  // namespace

int main(int argc, char** argv)
{
    int total = 0;
    for (int i = 1; i < argc; i++) {
        const int done = Replay(argv[i]);
        if (done < 0)
            return 1;
        total += done;
    }
    fprintf(stderr, "replayed %d inputs\n", total);
    return total > 0 ? 0 : 1;
}
