// SPDX-License-Identifier: MIT
#include "cli/messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/progress.h"

namespace {

// The caller's text is cut at 255 characters; the frame adds at most 21.
constexpr int kTextSize = 256;
// Leaves 32 bytes beyond the text for the frame's own words and the terminating zero.
constexpr int kLineSize = kTextSize + 32;

int Errors = 0;
bool WarningsDropped = false;
const char* ProgramName = "";

// One fwrite per message keeps each line whole on an unbuffered stream.
void PrintFramed(const char* frame, const char* format, va_list args)
{
    char text[kTextSize];
    vsnprintf(text, sizeof text, format, args);
    char line[kLineSize];
    int length = snprintf(line, sizeof line, frame, text);
    // The progress line is cleared before the write, so that the message doesn't land in the
    // middle of it.
    ClearProgress();
    if (length < 0)
        return;
    // snprintf returns the length the whole line would have had, which may exceed the buffer;
    // without this cap fwrite would read past its end.
    if (length >= kLineSize)
        length = kLineSize - 1;
    fwrite(line, 1, static_cast<size_t>(length), stderr);
}

}  // namespace

void Warning(const char* format, ...)
{
    if (WarningsDropped)
        return;
    va_list args;
    va_start(args, format);
    PrintFramed("WARNING : %s...\n", format, args);
    va_end(args);
}

void DropWarnings()
{
    WarningsDropped = true;
}

void SetProgramName(const char* name)
{
    // Only the pointer is kept, so the name must stay valid for every later Complain.
    ProgramName = name;
}

void Complain(const char* format, ...)
{
    char text[kLineSize];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // A string holds the line because the program name may have any length. This path doesn't
    // raise the count that ErrorCount returns.
    const std::string line = std::string(ProgramName) + ": " + text + "\n";
    ClearProgress();
    fwrite(line.data(), 1, line.size(), stderr);
}

void Error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintFramed("ERROR : %s !\n", format, args);
    va_end(args);
    Errors++;
}

int ErrorCount()
{
    return Errors;
}

void FatalError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintFramed("FATAL ERROR : %s !!!\n", format, args);
    va_end(args);
    exit(1);
}

bool StandardOutputWritten()
{
    // The stream's error flag may come from an earlier write while this flush succeeds. With errno
    // cleared first, a stale reason isn't printed and the message without one is chosen.
    errno = 0;
    if (fflush(stdout) == 0 && ferror(stdout) == 0)
        return true;
    if (errno != 0)
        Error("Couldn't write to the standard output (%s)", strerror(errno));
    else
        Error("Couldn't write to the standard output");
    return false;
}

void PrintLibraryMessage(void*, sv_message_kind kind, const char* text)
{
    switch (kind) {
    case SV_MESSAGE_WARNING:
        // The text is passed as an argument, not as the format, so a '%' in it is printed as it
        // stands.
        Warning("%s", text);
        break;
    case SV_MESSAGE_ERROR:
        Error("%s", text);
        break;
    case SV_MESSAGE_VERBOSE:
        // Progress lines are rewritten in place: they must show at once.
        ClearProgress();
        fputs(text, stderr);
        fflush(stderr);
        break;
    }
}
