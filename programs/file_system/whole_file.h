// SPDX-License-Identifier: MIT
// Reading a named file whole, as adding it to an archive needs: only plain
// files, never blocking on a FIFO, and every failure told apart from the
// end of the file.
//
// Call order: OpenPlainFile, then ReadExactly with the size it gave, then
// close the descriptor. WriteAll is the other way: a buffer written whole.
#pragma once

#include <sys/stat.h>

#include <cstddef>

enum class ReadStatus {
    kRead,          // done
    kCannotOpen,    // missing, no permission, ...: errno says why
    kNotPlainFile,  // a folder, a device, a FIFO or a socket
    kReadFailed,    // a read error (EIO, ...), or the file shrank while read
};

// Opens `path` (links followed) for reading. On kRead, *fdOut is open and
// *statusOut describes the file (its size, device and inode).
[[nodiscard]] ReadStatus OpenPlainFile(const char* path, int* fdOut, struct stat* statusOut);

// Reads exactly `size` bytes from the start of `fd` into `buffer`.
[[nodiscard]] ReadStatus ReadExactly(int fd, void* buffer, size_t size);

// Writes all `size` bytes to `fd`, whatever a write takes at a time. False,
// with errno set, when a write fails.
[[nodiscard]] bool WriteAll(int fd, const void* data, size_t size);
