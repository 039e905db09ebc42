// SPDX-License-Identifier: MIT
// The registry of pending temporary files, and their creation.
//
// Slots are fixed: a run has at most one output file, one extracted member
// being written, and the batch of members waiting to replace files. A
// signal handler reads them while the main flow may be changing them; a
// slot is marked in use only after its fields are filled, and cleared
// before they change, so the handler sees whole entries.
// The signals wait while a file is created and registered, so no file is
// left that the registry does not know.

#include "file_system/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int kSlotNb = kMaxPendingTemps + 4;
// A name of at most 255 bytes leaves room for "." + base + ".XXXXXX".
constexpr size_t kMaxBaseLength = 200;
constexpr int kTries = 100;

struct Slot {
    volatile sig_atomic_t InUse;
    int DirFd;
    char Name[256];
};

Slot Slots[kSlotNb];
bool HandlersInstalled = false;
uint64_t RandomState = 0;

// The signals that end a process by default and that a user sends to stop
// a run; the temporary files go, then the signal takes its usual course.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

void OnSignal(int signal)
{
    RemovePendingTemps();
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    raise(signal);
}

void InstallHandlers()
{
    if (HandlersInstalled)
        return;
    HandlersInstalled = true;
    atexit(RemovePendingTemps);
    for (const int signal : kSignals) {
        struct sigaction old = {};
        sigaction(signal, nullptr, &old);
        if (old.sa_handler == SIG_IGN)
            continue;  // a signal the caller chose to ignore stays ignored
        struct sigaction action = {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

// Names only need to differ from what the folder holds; O_EXCL decides.
uint64_t NextRandom()
{
    if (RandomState == 0) {
        struct timespec now = {};
        clock_gettime(CLOCK_REALTIME, &now);
        RandomState = (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(now.tv_sec) ^
                      (static_cast<uint64_t>(getpid()) << 40) ^ 0x9E3779B97F4A7C15ull;
    }
    RandomState ^= RandomState << 13;
    RandomState ^= RandomState >> 7;
    RandomState ^= RandomState << 17;
    return RandomState;
}

void MakeName(const char* base, char* nameOut)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const size_t length = strnlen(base, kMaxBaseLength);
    nameOut[0] = '.';
    memcpy(nameOut + 1, base, length);
    nameOut[length + 1] = '.';
    uint64_t bits = NextRandom();
    for (int i = 0; i < 6; i++, bits /= 62)
        nameOut[length + 2 + i] = kLetters[bits % 62];
    nameOut[length + 8] = '\0';
}

Slot* FindSlot(int dirfd, const char* name)
{
    for (Slot& slot : Slots) {
        if (slot.InUse != 0 && slot.DirFd == dirfd && strcmp(slot.Name, name) == 0)
            return &slot;
    }
    return nullptr;
}

void Forget(int dirfd, const char* name)
{
    if (Slot* const slot = FindSlot(dirfd, name))
        slot->InUse = 0;
}

}  // namespace

int CreateTempAt(int dirfd, const char* base, mode_t mode, char* nameOut)
{
    InstallHandlers();
    Slot* free = nullptr;
    for (Slot& slot : Slots) {
        if (slot.InUse == 0) {
            free = &slot;
            break;
        }
    }
    if (free == nullptr) {
        errno = EMFILE;
        return -1;
    }
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    for (const int signal : kSignals)
        sigaddset(&blocked, signal);
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    int fd = -1;
    int error = EEXIST;
    for (int i = 0; i < kTries && fd < 0 && error == EEXIST; i++) {
        MakeName(base, free->Name);
        fd = openat(dirfd, free->Name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        error = errno;
    }
    if (fd >= 0) {
        free->DirFd = dirfd;
        free->InUse = 1;
        strcpy(nameOut, free->Name);
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return fd;
}

PlaceResult PlaceTempAt(int dirfd, int fd, const char* name, const char* base, bool flushFile, bool flushFolder)
{
    PlaceResult result;
    const auto fail = [&result](PlaceStep step) {
        result.Failed = step;
        result.Error = errno;
    };
    if (flushFile && fsync(fd) != 0)
        fail(PlaceStep::kFlush);
    if (close(fd) != 0 && result.Failed == PlaceStep::kNone)
        fail(PlaceStep::kWrite);
    if (result.Failed == PlaceStep::kNone && renameat(dirfd, name, dirfd, base) != 0)
        fail(PlaceStep::kRename);
    if (result.Failed != PlaceStep::kNone) {
        RemoveTempAt(dirfd, name);
        return result;
    }
    Forget(dirfd, name);
    if (flushFolder && fsync(dirfd) != 0)
        fail(PlaceStep::kFlushFolder);
    return result;
}

void RemoveTempAt(int dirfd, const char* name)
{
    const int saved = errno;
    unlinkat(dirfd, name, 0);
    Forget(dirfd, name);
    errno = saved;
}

void RemovePendingTemps()
{
    const int saved = errno;
    for (Slot& slot : Slots) {
        if (slot.InUse != 0) {
            unlinkat(slot.DirFd, slot.Name, 0);
            slot.InUse = 0;
        }
    }
    errno = saved;
}
