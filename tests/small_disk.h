// SPDX-License-Identifier: MIT
// Failures that a test must cause on purpose: a full disk, a read error.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "test_util.h"

// A tmpfs of `kib` KiB mounted on a folder of its own, unmounted at the end.
// Mounting needs root; Mounted() tells whether it worked (skip otherwise).
class SmallDisk {
public:
    explicit SmallDisk(int kib)
    {
        const std::string options = "size=" + std::to_string(kib) + "k";
        mounted_ = geteuid() == 0 && mount("tmpfs", dir_.Path().c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            umount2(dir_.Path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return mounted_; }
    const TempDir& Dir() const { return dir_; }
    std::string File(const std::string& name) const { return dir_.File(name); }

    // Fills the disk with a file until fewer than `leftKib` KiB stay free.
    void Fill(int leftKib) const
    {
        std::system(("dd if=/dev/zero of='" + dir_.File(".filler") + "' bs=1k count=999999 2>/dev/null; truncate -s -" +
                     std::to_string(leftKib) + "k '" + dir_.File(".filler") + "'")
                        .c_str());
    }

private:
    TempDir dir_;  // declared first: unmounted before it is removed
    bool mounted_ = false;
};

#define SKIP_UNLESS_MOUNTED(disk) \
    if (!(disk).Mounted())        \
    GTEST_SKIP() << "mounting a small tmpfs needs root; a full disk is not simulated here"

// The command line that runs `command` with the system call `call` failing
// with `error` at the calls `when` selects ("2": the second only; "3+":
// the third and every later one), counting only calls on the file `path`
// when one is given; or "" where strace is missing or cannot trace (as in
// some containers).
inline std::string WithFault(const std::string& call, const std::string& error, const std::string& when,
                             const std::string& command, const std::string& path = "")
{
    static const bool works = std::system("strace -f -o /dev/null -e inject=read:error=EIO:when=1000 true "
                                          ">/dev/null 2>&1") == 0;
    if (!works)
        return "";
    // The leak checker cannot work under a tracer.
    return "ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null " + (path.empty() ? "" : "-P '" + path + "' ") +
           "-e trace=" + call + " -e inject=" + call + ":error=" + error + ":when=" + when + " " + command;
}

// The command line that runs `command` with its reads of the file `path`
// failing with EIO from the `when`th read on (see WithFault).
inline std::string WithReadError(const std::string& path, int when, const std::string& command)
{
    return WithFault("read", "EIO", std::to_string(when) + "+", command, path);
}
