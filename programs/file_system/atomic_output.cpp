// SPDX-License-Identifier: MIT
#include "file_system/atomic_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "file_system/temp_files.h"

namespace {

// Splits `path` into its folder, opened, and its last component.
int OpenFolderOf(const char* path, char* baseOut)
{
    const char* const slash = strrchr(path, '/');
    // A path without a slash is all name: "a.txt" gives base "a.txt", while "out/a.txt" gives
    // "a.txt" with the slash at index 3.
    const char* const base = slash != nullptr ? slash + 1 : path;
    // The name is empty when the path is empty or ends in '/'.
    if (base[0] == '\0') {
        errno = EISDIR;
        return -1;
    }
    // 255 bytes and the terminator exactly fill the 256 bytes of AtomicOutput::Base, so the strcpy
    // below cannot overrun it.
    if (strlen(base) > 255) {
        errno = ENAMETOOLONG;
        return -1;
    }
    strcpy(baseOut, base);
    if (slash == nullptr)
        return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // For "/a.txt" the length computed below would be 0, and opening an empty folder name fails.
    if (slash == path)
        return open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char folder[PATH_MAX];
    const auto length = static_cast<size_t>(slash - path);
    if (length >= sizeof folder) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(folder, path, length);
    folder[length] = '\0';
    return open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The file a symbolic link at `path` leads to, or `path` itself when it is
// no link or a dangling one (that link is then replaced).
const char* FollowLink(const char* path, char* resolved)
{
    struct stat status;
    // The result may point into `resolved`, so that buffer must live as long as the result is
    // used.
    if (lstat(path, &status) == 0 && S_ISLNK(status.st_mode) && realpath(path, resolved) != nullptr)
        return resolved;
    return path;
}

}  // namespace

OutputKind KindOfOutput(const char* path)
{
    struct stat status;
    // Any failure of stat counts as replaceable, not just a missing file; OpenAtomicOutput then
    // meets the real obstacle, if there is one, and sets errno.
    if (stat(path, &status) != 0 || S_ISREG(status.st_mode))
        return OutputKind::kReplaceable;
    return S_ISDIR(status.st_mode) ? OutputKind::kFolder : OutputKind::kStream;
}

int OpenAtomicOutput(const char* path, AtomicOutput* output)
{
    char resolved[PATH_MAX];
    output->DirFd = OpenFolderOf(FollowLink(path, resolved), output->Base);
    if (output->DirFd < 0)
        return -1;
    const int fd = CreateTempAt(output->DirFd, output->Base, 0666, output->Temp);
    if (fd < 0) {
        // close may change errno, and the caller needs the reason the creation failed.
        const int error = errno;
        close(output->DirFd);
        errno = error;
        return -1;
    }
    struct stat existing;
    // The link itself counts here, so a dangling one sets Replaces; the second look follows it,
    // fails, and the new file keeps its default mode.
    output->Replaces = fstatat(output->DirFd, output->Base, &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (fstatat(output->DirFd, output->Base, &existing, 0) == 0 && S_ISREG(existing.st_mode)) {
        // Best effort: only root may give a file away; the mode goes last,
        // since a change of owner clears the set-id bits.
        [[maybe_unused]] const int owned = fchown(fd, existing.st_uid, existing.st_gid);
        // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644
        // becomes 0644. Unlike the mode given at creation, this one is not cut by the umask.
        fchmod(fd, existing.st_mode & 07777);
    }
    return fd;
}

PlaceResult CommitAtomicOutput(AtomicOutput* output, int fd)
{
    // PlaceTempAt closes `fd` whatever happens and removes the temporary file when it fails before
    // the rename, so DiscardAtomicOutput must not follow.
    const PlaceResult result = PlaceTempAt(output->DirFd, fd, output->Temp, output->Base, true, true);
    close(output->DirFd);
    output->DirFd = -1;
    return result;
}

void DiscardAtomicOutput(AtomicOutput* output)
{
    // The folder must still be open here: both the unlink and the registry's lookup go by its
    // descriptor.
    RemoveTempAt(output->DirFd, output->Temp);
    close(output->DirFd);
    output->DirFd = -1;
}

std::string FailedStep(const PlaceResult& result, const std::string& shown)
{
    const char* step = "write file";
    switch (result.Failed) {
    case PlaceStep::kNone:
    case PlaceStep::kWrite:
        break;
    case PlaceStep::kFlush:
        step = "flush file";
        break;
    case PlaceStep::kRename:
        step = "rename the new file to";
        break;
    case PlaceStep::kFlushFolder:
        step = "flush the folder of";
        break;
    }
    return std::string(step) + " \"" + shown + "\" (" + strerror(result.Error) + ")";
}

std::string StateAfter(const AtomicOutput& output, PlaceStep failed, const std::string& shown)
{
    // This is the one step that fails after the rename, when the name already holds the new file.
    if (failed == PlaceStep::kFlushFolder)
        return "\"" + shown + "\" replaced, but a crash may yet undo it";
    return "\"" + shown + (output.Replaces ? "\" left unchanged" : "\" not created");
}

bool IsSameFile(int fd, const char* path)
{
    struct stat open;
    struct stat named;
    // Inode numbers are unique only within one file system, so the device must match too.
    return fstat(fd, &open) == 0 && stat(path, &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}
