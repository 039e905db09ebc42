// SPDX-License-Identifier: MIT
#include "archiver/extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "archiver/member_names.h"
#include "cli/messages.h"
#include "file_system/atomic_output.h"
#include "file_system/extract_target.h"

namespace {

// The first gate in WriteMember, taken before OpenTargetFolder, so a refused name creates no
// folder. The verdict comes from CheckStoredName, and each refusal prints its own error line here,
// which is why the caller returns without adding another.
bool NameIsWritable(const sv_member& info)
{
    switch (CheckStoredName(info)) {
    case NameVerdict::kSafe:
        return true;
    case NameVerdict::kHoldsZero:
        Error("Name \"%s\" holds a zero byte, not extracted", ShownName(info).c_str());
        return false;
    case NameVerdict::kLeadsOutside:
        Error("Name \"%s\" leads outside the current directory, not extracted", ShownName(info).c_str());
        return false;
    }
    // Reached only by a verdict outside the listed ones, which is refused rather than written.
    return false;
}

// The kFailed case reads errno as the folder opening left it, so nothing that may change errno can
// come between OpenTargetFolder and this check.
bool FolderIsReady(TargetStatus status, const sv_member& info)
{
    switch (status) {
    case TargetStatus::kReady:
        return true;
    case TargetStatus::kLinkInPath:
        Error("Name \"%s\" passes through a symbolic link, not extracted", ShownName(info).c_str());
        return false;
    case TargetStatus::kNotAFolder:
        Error("Name \"%s\" passes through a file that is not a directory, not extracted", ShownName(info).c_str());
        return false;
    case TargetStatus::kFailed:
        Error("Couldn't write file \"%s\" (%s), not extracted", ShownName(info).c_str(), strerror(errno));
        return false;
    }
    return false;
}

// Replacing the archive with one of its own members would lose the rest.
// A link at the name is replaced, not followed, so only the name itself
// counts.
bool IsArchiveItself(int dirfd, const char* leaf, int archiveFd)
{
    struct stat target;
    struct stat archive;
    // Device and inode must both match, since an inode number repeats across file systems. A leaf
    // that does not exist yet makes fstatat fail, so the answer is false and a new file can be
    // written. Another hard link to the archive matches too.
    return fstatat(dirfd, leaf, &target, AT_SYMLINK_NOFOLLOW) == 0 && fstat(archiveFd, &archive) == 0 &&
           target.st_dev == archive.st_dev && target.st_ino == archive.st_ino;
}

void ReportUnplaced(const std::string& shown, const PlaceResult& result, bool replacing)
{
    // The joined text is a temporary, but it lives until the whole Error call ends, so its c_str()
    // stays valid there.
    Error("Couldn't %s, not extracted%s", FailedStep(result, shown).c_str(),
          replacing ? (", \"" + shown + "\" left unchanged").c_str() : "");
}

}  // namespace

// WriteMember has already returned true for the members placed here, so a failure can no longer
// reach its caller that way. The error line carries it instead: main ends with status 1 when any
// was counted.
void PlaceReplacements()
{
    for (const PendingFailure& failure : PlacePending())
        ReportUnplaced(failure.Label, failure.Result, true);
}

bool WriteMember(const sv_member& info, const uint8_t* buffer, size_t size, int archiveFd)
{
    if (!NameIsWritable(info))
        return false;
    int dirfd = -1;
    const char* leaf = nullptr;
    // The stored name comes with a length, while OpenTargetFolder takes a terminated string.
    // NameIsWritable has ruled out zero bytes, so c_str() gives the whole name.
    const std::string name(info.name, info.name_size);
    if (!FolderIsReady(OpenTargetFolder(name.c_str(), &dirfd, &leaf), info))
        return false;
    bool written = false;
    if (IsArchiveItself(dirfd, leaf, archiveFd)) {
        Error("Name \"%s\" is the archive itself, not extracted", ShownName(info).c_str());
    } else {
        bool replacing = false;
        const std::string shown = ShownName(info);
        const PlaceResult placed = WriteFileAt(dirfd, leaf, buffer, size, shown, &replacing);
        written = placed.Failed == PlaceStep::kNone;
        if (!written)
            ReportUnplaced(shown, placed, replacing);
    }
    close(dirfd);
    // Checked after each member that got as far as an open folder, so a full set of waiting
    // replacements is emptied before the next member is written.
    if (PendingIsFull())
        PlaceReplacements();
    return written;
}
