// The archive file: the magic "SAr0", then members back to back, each a
// header followed by its coded data. There is no directory; a reader walks
// from header to header through InStream.
//
// Reading loop: OpenArchive; while !AtEnd, work on Info (the file stands at
// the member's header) and call NextFile; CloseArchive. GetFile decodes the
// current member. Writers use PutHeader on OutStream (see commands.h).
#pragma once

#include <cstdint>

#include "foundation/bitstream.h"

// Length of a header without its name: 2+4+2 before it, 4+1+1+4+4 after.
constexpr int kHeaderFixedSize = 22;
// The name length travels in 16 bits, and so does the whole header length.
constexpr int kMaxNameSize = 65535 - kHeaderFixedSize;

// One member header in memory, fields in file order (all big-endian there).
struct FileInfo {
    int HeaderSize;                // kHeaderFixedSize + FileNameSize; 0 while being written
    int ArcSize;                   // bytes of coded data after the header
    int FileNameSize;              // bytes of the stored name
    char FileName[65535 + 1];      // the stored name, zero-terminated here
    int FileSize;                  // bytes of the file before coding
    int Algo;                      // method id
    int Delta;                     // delta distance, 0 = none
    uint32_t FileCRC;              // Adler-32 of the file before filtering
    uint32_t HeaderCRC;            // written as 0, never examined
};

// An archive open for reading. Only one at a time: it reads through InStream.
struct Archive {
    const char* Name;  // the path it was opened with (the caller keeps it alive)
    FileInfo Info;     // header of the current member
    int AtEnd;         // 1 when there is no current member
    int Failed;        // 1 when the walk ended on damage or a positioning error
    Stream* In;        // always &InStream
    long Pos;          // file offset of the current member's header
    long Size;         // length of the archive file when it was opened
};

// Opens `path` through InStream (fatal when it cannot be opened) and makes
// the first member current. Returns null, with the file closed and nothing
// printed, when the first three bytes are not 'S', 'A', 'r'. The fourth magic
// byte is not checked.
Archive* OpenArchive(const char* path);

// Closes the file and frees the record.
void CloseArchive(Archive* archive);

// Reads the header at the current position and makes it the current member.
// A zero HeaderSize or a header cut off by the end of the file ends the walk
// quietly; a header whose sizes are impossible, or a failed seek, ends it with
// an error line and Failed set. The file is left at the header's start.
void GetFileInfo(Archive* archive);

// Makes the first (next) member current; false when there is none. Once the
// walk has ended, NextFile keeps returning false.
bool FirstFile(Archive* archive);
bool NextFile(Archive* archive);

// Reads (writes) one header at the current position of InStream (OutStream),
// outside bit mode. GetHeader never stores more than the name field holds;
// at the end of the file the fields read as -1 and InputEnd() is true.
void GetHeader(Stream* stream, FileInfo* info);
void PutHeader(Stream* stream, const FileInfo* info);

// Decodes the current member into `buffer` (FileSize bytes) and checks it:
// a checksum mismatch is fatal ("Bad CRC"), and so is a method that this
// build cannot decode. Changes the settings and the current block.
void GetFile(Archive* archive, uint8_t* buffer);
