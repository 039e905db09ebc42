// SPDX-License-Identifier: MIT
#include "file_system/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

// Opens a path only if it turns out to be a regular file, and moves whole buffers through
// descriptors. OpenPlainFile hands its caller an open descriptor and the size ReadExactly then
// needs; WriteAll serves the opposite direction. Both loops carry on after short transfers and
// EINTR.
ReadStatus OpenPlainFile(const char* path, int* fdOut, struct stat* statusOut)
{
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // Opening a socket fails with ENXIO, so that error counts as a wrong kind of file.
    if (fd < 0)
        return errno == ENXIO ? ReadStatus::kNotPlainFile : ReadStatus::kCannotOpen;
    // Checking the descriptor, not the path, ties the answer to the file really opened.
    if (fstat(fd, statusOut) != 0 || !S_ISREG(statusOut->st_mode)) {
        close(fd);
        return ReadStatus::kNotPlainFile;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *fdOut = fd;
    return ReadStatus::kRead;
}

ReadStatus ReadExactly(int fd, void* buffer, size_t size)
{
    if (lseek(fd, 0, SEEK_SET) != 0)
        return ReadStatus::kReadFailed;
    auto* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, p + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return ReadStatus::kReadFailed;  // 0: the file shrank under us
        done += static_cast<size_t>(got);
    }
    return ReadStatus::kRead;
}

bool WriteAll(int fd, const void* data, size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t done = write(fd, p, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            // A write of 0 sets no errno, so the caller is given EIO.
            if (done == 0)
                errno = EIO;
            return false;
        }
        p += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}
