// SPDX-License-Identifier: MIT
// The archive file as the commands hold it: locked for the whole command,
// so that runs on one archive take turns; read through positioned reads;
// and, for a new archive (c) or a rewritten one (d), written to a
// temporary file beside it and renamed over it only when complete.
#pragma once

#include <cstddef>
#include <cstdint>

#include <string>

#include "file_system/file_lock.h"
#include "file_system/temp_files.h"
#include "sorvanne.h"

// Locks the archive at `path` (a and c and d exclusively, l, t and x
// shared), waiting for the runs that hold it; a run that has to wait says
// so with one warning first. Nothing is locked when there is no regular
// file at `path`: the command then reports it as before.
void LockArchive(const char* path, LockMode mode);
void UnlockArchive();

// The job's settings with the library's messages printed as the programs
// frame them: what every command opens or writes the archive with.
sv_settings WithMessages(sv_settings settings);

// A member this large spends seconds in each stage of BWT, which tells
// nothing between them: the progress line shows its stages at once.
constexpr uint64_t kLastingStage = uint64_t{8} << 20;

// An archive open for reading, with the library's reader over it.
struct OpenedArchive {
    int Fd = -1;
    uint64_t Size = 0;
    sorvanne::ArchiveReader Reader;
};

// Opens `path` for reading (for update too with `writable`). Fatal when it
// cannot be opened or read; false, with nothing open, when it does not
// start like an archive.
bool OpenArchiveFile(const char* path, const sv_settings& settings, bool writable, OpenedArchive* archive);
void CloseArchiveFile(OpenedArchive* archive);
// The line for a file that OpenArchiveFile found no archive, without a line
// end as it has always been; returns the command's status, 1.
int NotAnArchive(const char* path);

// The library's positioned read on an open file (user: the descriptor).
long ReadArchiveAt(void* user, uint64_t offset, void* buffer, size_t size);
// The library's positioned write on an open file (user: the descriptor).
int WriteArchiveAt(void* user, uint64_t offset, const void* data, size_t size);
// The system's reason for the last failure of either, as strerror gives it.
const char* LastIoReason();

// The fatal message for the last failed read: "Couldn't read file "<path>"
// at byte N (<reason>)"; for a command that was to change the archive,
// "<command>: couldn't read file "<path>" at byte N (<reason>), archive
// left unchanged".
[[noreturn]] void ArchiveReadFailed(const char* path, const char* command = nullptr);

// c: a new temporary file beside `path`, or `path` itself when it is a
// device or a FIFO. Fatal, naming `path`, when neither can be opened.
int OpenNewArchive(const char* path);
// c: when `keep`, flushes the new archive to the disk, closes it and
// renames it into place, then flushes the folder (see CommitAtomicOutput);
// else closes and removes it. What failed, if anything; a device or a FIFO
// is only closed.
PlaceResult FinishNewArchive(int fd, bool keep);
// c: the state a failure leaves the file at `path` in, for a message: left
// unchanged, or not created (see StateAfter).
std::string NewArchiveState(const char* path, PlaceStep failed);

// d: a temporary file beside `path` (beside the file a link at `path`
// names), with that file's permissions; -1 when it cannot be made.
int OpenArchiveCopy(const char* path);
// d: flushes the copy, closes it and renames it over the archive, then
// flushes the folder (see CommitAtomicOutput). What failed, if anything.
PlaceResult FinishArchiveCopy(int fd);
// d: the state a failure leaves the archive at `path` in (see StateAfter).
std::string ArchiveCopyState(const char* path, PlaceStep failed);
