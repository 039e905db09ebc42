// SPDX-License-Identifier: MIT
#include "archiver/files_to_add.h"

#include <sys/stat.h>

#include "file_system/tree_walk.h"

namespace {

// An identity that was never read has Known false and matches no entry, instead of matching
// whatever has device 0 and inode 0.
struct FileId {
    bool Known = false;
    dev_t Device = 0;
    ino_t Inode = 0;

    bool Is(const TreeEntry& entry) const { return Known && entry.Device == Device && entry.Inode == Inode; }
};

FileId IdOf(const struct stat& status)
{
    return {true, status.st_dev, status.st_ino};
}

// The archive at its name (c replaces it, a writes it) and the file the run
// writes (c's temporary file, or the archive for a).
struct Archives {
    FileId Named;
    FileId Output;
};

FileToAdd FromTree(const TreeEntry& entry, const Archives& archives)
{
    switch (entry.Kind) {
    case EntryKind::kPlainFile:
        if (archives.Named.Is(entry))
            return {entry.Path, "the archive itself", false};
        // SkipReason stays null, which marks the file as one to add.
        return {entry.Path};
    case EntryKind::kLink:
    case EntryKind::kSpecial:
        return {entry.Path, "not a plain file", false};
    case EntryKind::kUnreadable:
        break;
    }
    // Only an unreadable entry gets here, and its SkipFails is true: files under it may be missing
    // from the archive.
    return {entry.Path, "couldn't open file", true};
}

void AddFolder(const std::string& folder, const Archives& archives, std::vector<FileToAdd>* files)
{
    for (const TreeEntry& entry : WalkTree(folder)) {
        // For c the output is a temporary file distinct from the named archive, so it is dropped
        // silently. For a both identities are the same file, so the entry goes on to FromTree and
        // is reported as the archive itself.
        if (entry.Kind == EntryKind::kPlainFile && archives.Output.Is(entry) && !archives.Named.Is(entry))
            continue;
        files->push_back(FromTree(entry, archives));
    }
}

bool IsFolder(const char* path)
{
    struct stat status;
    // stat follows links, so a link to a folder named on the command line is walked, while a link
    // met inside a folder is skipped by FromTree.
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::vector<FileToAdd> FilesToAdd(const ArchiverJob& job, int outputFd)
{
    Archives archives;
    struct stat status;
    // When c makes a new archive nothing has that name yet, so Named stays unknown and matches
    // nothing.
    if (stat(job.ArchivePath, &status) == 0)
        archives.Named = IdOf(status);
    if (fstat(outputFd, &status) == 0)
        archives.Output = IdOf(status);
    std::vector<FileToAdd> files;
    for (int i = 0; i < job.ArgCount; i++) {
        if (job.Recursive && IsFolder(job.Args[i]))
            AddFolder(job.Args[i], archives, &files);
        else
            files.push_back({job.Args[i]});
    }
    return files;
}
