// SPDX-License-Identifier: MIT
// The archiver's seven commands on one archive: adding.cpp holds a and c,
// deleting.cpp d, listing.cpp l, member_walk.cpp t, x and p; the patterns
// that select members are name_patterns.h's.
//
// main fills in the job (the archive, the files to add or the patterns of
// the members to handle, the settings), then calls one command, which
// returns the exit status. The listing and the names handled go to
// standard output (p writes the members' bytes there instead); skip
// messages and failures go to standard error, the latter through
// cli/messages.h. Names are shown with control characters escaped
// (file_system/terminal_text.h).
#pragma once

#include "cli/program_options.h"
#include "sorvanne.h"

struct ArchiverJob {
    const char* ArchivePath = nullptr;
    const char* const* Args = nullptr;  // files to add, or patterns
    int ArgCount = 0;
    sv_settings Settings{};
    ProgramOptions Program;
    bool Recursive = false;  // -r: a and c add the folders named with all they hold
};

// The files that a and c add are those in Args, and with Recursive the
// files under each folder among them (see files_to_add.h).
//
// Every command locks the archive for its whole run: a, c and d alone, l,
// t and x together (see archive_files.h). Each returns 1 when anything
// failed: a file skipped (not what -r passes over), a member refused, a
// write that failed.

// c: writes a new archive of every file in Args to a temporary file beside
// the archive and renames it into place when at least one file was added;
// otherwise an existing file of that name stays as it was.
int CreateArchive(const ArchiverJob& job);

// a: adds every file in Args after the last complete member, dropping a
// member that an earlier add left unfinished. Refuses, with the file
// untouched and status 1, a file that is not an archive or is damaged.
// Never adds the archive to itself. A failed write cuts the archive back to
// its last complete member and ends the adding.
int AddToArchive(const ArchiverJob& job);

// d: rewrites the archive without the members that Args selects, through a
// temporary file beside it (beside the file a link names). The archive is
// replaced only by a complete copy, and the names are printed only then; on
// damage or any failure it stays as it was (fatal, status 1).
int DeleteFiles(const ArchiverJob& job);

// l, t, x: list, test (decode and check) or extract the selected members.
// A checksum mismatch is fatal. x decodes and checks every selected member
// before writing it, writes it through a temporary file renamed into place,
// and refuses (with an error line, going on with the next) a name that
// would put it outside the current directory or pass through a link.
int ListFiles(const ArchiverJob& job);
int TestFiles(const ArchiverJob& job);
int ExtractFiles(const ArchiverJob& job);

// p: decodes and checks the selected members as x does and writes their
// bytes to the standard output, one after another in the archive's order.
// A member that fails its check is fatal; nothing of it is written.
int PrintFiles(const ArchiverJob& job);

// d, l, t, x and p: a pattern that matches no member gets an error line
// naming it, and the run fails.
