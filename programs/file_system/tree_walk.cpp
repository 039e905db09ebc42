// SPDX-License-Identifier: MIT
#include "file_system/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

std::string JoinPath(const std::string& folder, const std::string& name)
{
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The names in `folder` without "." and "..", in byte order; false when it
// cannot be read. Below the root a folder swapped for a link since it was
// looked at is not followed.
bool ReadNames(const std::string& folder, bool followLink, std::vector<std::string>* names)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    DIR* const dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    errno = 0;
    while (const dirent* const entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names->push_back(name);
    }
    const bool complete = errno == 0;
    closedir(dir);
    // std::string compares as unsigned bytes, whatever the locale.
    std::sort(names->begin(), names->end());
    return complete;
}

EntryKind KindOf(const struct stat& status)
{
    if (S_ISREG(status.st_mode))
        return EntryKind::kPlainFile;
    return S_ISLNK(status.st_mode) ? EntryKind::kLink : EntryKind::kSpecial;
}

void WalkFolder(const std::string& folder, bool isRoot, std::vector<TreeEntry>* entries)
{
    std::vector<std::string> names;
    if (!ReadNames(folder, isRoot, &names)) {
        entries->push_back({folder, EntryKind::kUnreadable, 0, 0});
        return;
    }
    for (const std::string& name : names) {
        const std::string path = JoinPath(folder, name);
        struct stat status;
        if (lstat(path.c_str(), &status) != 0)
            entries->push_back({path, EntryKind::kUnreadable, 0, 0});
        else if (S_ISDIR(status.st_mode))
            WalkFolder(path, false, entries);
        else
            entries->push_back({path, KindOf(status), status.st_dev, status.st_ino});
    }
}

}  // namespace

std::vector<TreeEntry> WalkTree(const std::string& root)
{
    std::vector<TreeEntry> entries;
    WalkFolder(root, true, &entries);
    return entries;
}
