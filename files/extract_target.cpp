/*
 * Walks a relative name down from the current folder one component at a time, then puts a file's
 * bytes at its last component by way of a temporary file. Each folder is opened relative to the
 * descriptor of the one before it, so renaming or swapping a folder already passed does not
 * redirect the walk. OpenTargetFolder hands over the last descriptor and the leaf name, which
 * WriteFileAt takes as its first arguments.
 */
#include "files/extract_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/temp_files.h"

namespace {

bool IsNoComponent(const char* part, size_t length)
{
    return length == 0 || (length == 1 && part[0] == '.');
}

// Opens the folder `part` inside `dirfd`, creating it when it is missing.
TargetStatus OpenFolderAt(int dirfd, const char* part, int* fdOut)
{
    // The second pass opens the folder that mkdirat has just made or found; if it is gone again by
    // then, the walk gives up.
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
            // The fstatat above may have changed errno; the caller needs the reason openat gave.
            errno = error;
            return TargetStatus::kFailed;
        }
        // Another process may create it at the same time: then open that.
        if (mkdirat(dirfd, part, 0777) != 0 && errno != EEXIST)
            return TargetStatus::kFailed;
    }
    return TargetStatus::kFailed;
}

bool WriteAll(int fd, const void* data, size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t done = write(fd, p, size);
        if (done < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so EIO stands in and the caller does not report a
        // stale error.
        if (done <= 0) {
            if (done == 0)
                errno = EIO;
            return false;
        }
        p += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

}  // namespace

TargetStatus OpenTargetFolder(const char* name, int* dirfdOut, const char** leafOut)
{
    int dirfd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0)
        return TargetStatus::kFailed;
    // For "a//b/./c" the loop opens a, then b inside it, passes over the empty and "." parts, and
    // leaves part at "c".
    const char* part = name;
    for (const char* slash = strchr(part, '/'); slash != nullptr; part = slash + 1, slash = strchr(part, '/')) {
        const auto length = static_cast<size_t>(slash - part);
        if (IsNoComponent(part, length))
            continue;
        char folder[256];
        // The terminator needs a byte, so 255 is the longest component; cutting a longer one would
        // name another folder.
        if (length >= sizeof folder) {
            close(dirfd);
            errno = ENAMETOOLONG;
            return TargetStatus::kFailed;
        }
        memcpy(folder, part, length);
        folder[length] = '\0';
        int next = -1;
        const TargetStatus status = OpenFolderAt(dirfd, folder, &next);
        // Saved before close, which may change errno.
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
    // The leaf points into name, not to a copy, so name must outlive its use.
    return TargetStatus::kReady;
}

PlaceResult WriteFileAt(int dirfd, const char* leaf, const void* data, size_t size, bool* replacing)
{
    struct stat existing;
    *replacing = fstatat(dirfd, leaf, &existing, AT_SYMLINK_NOFOLLOW) == 0;
    PlaceResult result;
    // Set first, so that each early return below names this step.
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
    char temp[256];
    const int fd = CreateTempAt(dirfd, leaf, 0666, temp);
    if (fd < 0) {
        result.Error = errno;
        return result;
    }
    if (!WriteAll(fd, data, size)) {
        // Copied before the cleanup, whose calls may overwrite errno.
        result.Error = errno;
        close(fd);
        RemoveTempAt(dirfd, temp);
        return result;
    }
    return PlaceTempAt(dirfd, fd, temp, leaf, *replacing, false);
}
