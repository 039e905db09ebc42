// The archive file as the commands hold it: locked for the whole command,
// so that runs on one archive take turns, and, for a new archive (c) or a
// rewritten one (d), written to a temporary file beside it and renamed
// over it only when complete.
#pragma once

#include <cstdio>

#include "files/file_lock.h"

// Locks the archive at `path` (a and c and d exclusively, l, t and x
// shared), waiting for the runs that hold it; a run that has to wait says
// so with one warning first. Nothing is locked when there is no regular
// file at `path`: the command then reports it as before.
void LockArchive(const char* path, LockMode mode);
void UnlockArchive();

// a: OutStream on the archive, for update, at its end. Fatal when it
// cannot be opened.
void OpenArchiveForAppending(const char* path);

// c: OutStream on a new temporary file beside `path`, or on `path` itself
// when it is a device or a FIFO. Fatal, naming `path`, when neither can be
// opened.
void OpenNewArchive(const char* path);
// c: closes OutStream and renames the new archive into place when `keep`,
// else removes it. False when it was not put in place.
bool FinishNewArchive(bool keep);

// d: a temporary file beside `path` (beside the file a link at `path`
// names), with that file's permissions; null when it cannot be made.
FILE* OpenArchiveCopy(const char* path);
// d: closes the copy and renames it over the archive when `keep`, else
// removes it. False when the copy could not be closed or renamed.
bool FinishArchiveCopy(bool keep);
