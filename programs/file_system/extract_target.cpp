// SPDX-License-Identifier: MIT
#include "file_system/extract_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "file_system/temp_files.h"
#include "file_system/whole_file.h"

namespace {

// A complete temporary file waiting to replace what is at its name.
struct Pending {
    int DirFd;     // its own descriptor of the folder
    int Fd;        // the file, open for the flush
    dev_t Device;  // the file system it is on
    char Temp[256];
    std::string Leaf;
    std::string Label;
};

std::vector<Pending> PendingFiles;

// Flushes every file system the pending files are on, each through the
// file opened first on it, so that syncfs reports a write error of any file
// opened since (as Linux does from 5.8 on); false for a file whose file
// system could not be flushed whole (it is then flushed alone).
std::vector<bool> FlushFileSystems()
{
    std::vector<bool> flushed(PendingFiles.size());
    std::vector<std::pair<dev_t, bool>> systems;
    for (size_t i = 0; i < PendingFiles.size(); i++) {
        const Pending& p = PendingFiles[i];
        auto known = std::find_if(systems.begin(), systems.end(),
                                  [&](const std::pair<dev_t, bool>& s) { return s.first == p.Device; });
        if (known == systems.end())
            known = systems.insert(systems.end(), {p.Device, syncfs(p.Fd) == 0});
        flushed[i] = known->second;
    }
    return flushed;
}

bool IsNoComponent(const char* part, size_t length)
{
    return length == 0 || (length == 1 && part[0] == '.');
}

// Opens the folder `part` inside `dirfd`, creating it when it is missing.
TargetStatus OpenFolderAt(int dirfd, const char* part, int* fdOut)
{
    for (int attempt = 0; attempt < 2; attempt++) {
        *fdOut = openat(dirfd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (*fdOut >= 0)
            return TargetStatus::kReady;
        if (errno != ENOENT) {
            // O_NOFOLLOW and O_DIRECTORY give the same errors for a link and a
            // file; looking at the entry itself tells them apart.
            const int error = errno;
            struct stat status;
            if (fstatat(dirfd, part, &status, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(status.st_mode))
                    return TargetStatus::kLinkInPath;
                if (!S_ISDIR(status.st_mode))
                    return TargetStatus::kNotAFolder;
            }
            errno = error;
            return TargetStatus::kFailed;
        }
        // Another process may create it at the same time: then open that.
        if (mkdirat(dirfd, part, 0777) != 0 && errno != EEXIST)
            return TargetStatus::kFailed;
    }
    return TargetStatus::kFailed;
}

}  // namespace

TargetStatus OpenTargetFolder(const char* name, int* dirfdOut, const char** leafOut)
{
    int dirfd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0)
        return TargetStatus::kFailed;
    const char* part = name;
    for (const char* slash = strchr(part, '/'); slash != nullptr; part = slash + 1, slash = strchr(part, '/')) {
        const auto length = static_cast<size_t>(slash - part);
        if (IsNoComponent(part, length))
            continue;
        char folder[256];
        if (length >= sizeof folder) {
            close(dirfd);
            errno = ENAMETOOLONG;
            return TargetStatus::kFailed;
        }
        memcpy(folder, part, length);
        folder[length] = '\0';
        int next = -1;
        const TargetStatus status = OpenFolderAt(dirfd, folder, &next);
        const int error = errno;
        close(dirfd);
        if (status != TargetStatus::kReady) {
            errno = error;
            return status;
        }
        dirfd = next;
    }
    if (IsNoComponent(part, strlen(part))) {
        close(dirfd);
        errno = EISDIR;
        return TargetStatus::kFailed;
    }
    *dirfdOut = dirfd;
    *leafOut = part;
    return TargetStatus::kReady;
}

PlaceResult WriteFileAt(int dirfd, const char* leaf, const void* data, size_t size, const std::string& label,
                        bool* replacing)
{
    struct stat existing;
    *replacing = fstatat(dirfd, leaf, &existing, AT_SYMLINK_NOFOLLOW) == 0;
    PlaceResult result;
    result.Failed = PlaceStep::kWrite;
    // A folder cannot be replaced: said before anything is written.
    if (*replacing && S_ISDIR(existing.st_mode)) {
        *replacing = false;
        result.Error = EISDIR;
        return result;
    }
    if (strlen(leaf) > 255) {
        result.Error = ENAMETOOLONG;
        return result;
    }
    // A replacement waits with a descriptor of the folder of its own, under
    // which its temporary file is known; without one it is flushed alone.
    const int own = *replacing ? fcntl(dirfd, F_DUPFD_CLOEXEC, 0) : -1;
    const int folder = own >= 0 ? own : dirfd;
    char temp[256];
    const int fd = CreateTempAt(folder, leaf, 0666, temp);
    if (fd < 0 || !WriteAll(fd, data, size)) {
        result.Error = errno;
        if (fd >= 0) {
            close(fd);
            RemoveTempAt(folder, temp);
        }
        if (own >= 0)
            close(own);
        return result;
    }
    if (own < 0)
        return PlaceTempAt(dirfd, fd, temp, leaf, *replacing, false);
    Pending pending{own, fd, existing.st_dev, {}, leaf, label};
    strcpy(pending.Temp, temp);
    PendingFiles.push_back(std::move(pending));
    return PlaceResult{};
}

bool PendingIsFull()
{
    return PendingFiles.size() >= static_cast<size_t>(kMaxPendingTemps);
}

std::vector<PendingFailure> PlacePending()
{
    std::vector<PendingFailure> failures;
    const std::vector<bool> flushed = FlushFileSystems();
    for (size_t i = 0; i < PendingFiles.size(); i++) {
        Pending& p = PendingFiles[i];
        const PlaceResult result = PlaceTempAt(p.DirFd, p.Fd, p.Temp, p.Leaf.c_str(), !flushed[i], false);
        close(p.DirFd);
        if (result.Failed != PlaceStep::kNone)
            failures.push_back({p.Label, result});
    }
    PendingFiles.clear();
    return failures;
}
