// SPDX-License-Identifier: MIT
#include "file_system/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_system/atomic_output.h"

namespace {

// A run holds one lock at a time; a few slots leave room.
constexpr int kSlotNb = 4;
int Held[kSlotNb] = {-1, -1, -1, -1};

void Remember(int fd)
{
    for (int& slot : Held) {
        if (slot < 0) {
            slot = fd;
            return;
        }
    }
}

void Forget(int fd)
{
    for (int& slot : Held) {
        if (slot == fd)
            slot = -1;
    }
}

// Opens the file to lock; a FIFO must not block the open, and only regular
// files are locked.
int OpenToLock(const char* path)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool Acquire(int fd, int operation, bool* announced, const char* path, void (*announce)(const char*))
{
    if (flock(fd, operation | LOCK_NB) == 0)
        return true;
    if (errno != EWOULDBLOCK)
        return false;
    if (!*announced && announce != nullptr)
        announce(path);
    *announced = true;
    int result;
    do
        result = flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

}  // namespace

int LockFile(const char* path, LockMode mode, void (*announce)(const char* path))
{
    const int operation = mode == LockMode::kShared ? LOCK_SH : LOCK_EX;
    bool announced = false;
    for (;;) {
        const int fd = OpenToLock(path);
        if (fd < 0)
            return -1;
        if (!Acquire(fd, operation, &announced, path, announce)) {
            close(fd);
            return -1;
        }
        if (IsSameFile(fd, path)) {
            Remember(fd);
            return fd;
        }
        close(fd);  // replaced while we waited: lock what the name holds now
    }
}

void UnlockFile(int fd)
{
    if (fd < 0)
        return;
    Forget(fd);
    close(fd);
}

