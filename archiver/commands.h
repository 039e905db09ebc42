// The archiver's six commands on one archive, and the wildcard matching that
// selects members.
//
// main sets ArchivePath and Args (the files to add, or the patterns of the
// members to handle), then calls one command, which returns the exit status.
// The listing, the names handled and the skip messages go to standard output;
// failures are reported through the printers of foundation/messages.h.
#pragma once

extern const char* ArchivePath;
extern char** Args;
extern int ArgCount;

// c: creates (or truncates) the archive and adds every file in Args.
// 1 when a write failed (the members from the failing one on are unusable).
int CreateArchive();

// a: adds every file in Args after the last complete member, dropping a
// member that an earlier add left unfinished. Refuses, with the file
// untouched and status 1, a file that is not an archive or is damaged.
int AddToArchive();

// d: rewrites the archive without the members that Args selects, through
// "<archive>.tmp", created exclusively. The archive is replaced only by a
// complete copy; on any failure it stays as it was (fatal, status 1).
int DeleteFiles();

// l, t, x: list, test (decode and check) or extract the selected members.
// A checksum mismatch is fatal; x writes no member that fails it, and no
// member whose name would put it outside the current directory.
int ListFiles();
int TestFiles();
int ExtractFiles();

// Whole-name wildcard match, byte by byte: '*' any run of bytes, '?' one
// byte. No special meaning for '/' or '.'.
bool Match(const char* name, const char* pattern);
// True when Args is empty or any of its patterns matches.
bool MatchAny(const char* name);
