// The archive file as the commands hold it: locked for the whole command,
// so that runs on one archive take turns; read through positioned reads;
// and, for a new archive (c) or a rewritten one (d), written to a
// temporary file beside it and renamed over it only when complete.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/file_lock.h"
#include "sorvanne.h"

// Locks the archive at `path` (a and c and d exclusively, l, t and x
// shared), waiting for the runs that hold it; a run that has to wait says
// so with one warning first. Nothing is locked when there is no regular
// file at `path`: the command then reports it as before.
void LockArchive(const char* path, LockMode mode);
void UnlockArchive();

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

// The library's positioned read on an open file (user: the descriptor).
long ReadArchiveAt(void* user, uint64_t offset, void* buffer, size_t size);
// The library's positioned write on an open file (user: the descriptor).
int WriteArchiveAt(void* user, uint64_t offset, const void* data, size_t size);

// c: a new temporary file beside `path`, or `path` itself when it is a
// device or a FIFO. Fatal, naming `path`, when neither can be opened.
int OpenNewArchive(const char* path);
// c: closes the new archive and renames it into place when `keep`, else
// removes it. False when it was not put in place.
bool FinishNewArchive(int fd, bool keep);

// d: a temporary file beside `path` (beside the file a link at `path`
// names), with that file's permissions; -1 when it cannot be made.
int OpenArchiveCopy(const char* path);
// d: closes the copy and renames it over the archive when `keep`, else
// removes it. False when the copy could not be closed or renamed.
bool FinishArchiveCopy(int fd, bool keep);
