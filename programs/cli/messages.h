// SPDX-License-Identifier: MIT
// The programs' messages on the standard error stream, in the frames users
// and scripts know: "WARNING : <text>...", "ERROR : <text> !" and
// "FATAL ERROR : <text> !!!". Each printer formats the caller's text (cut
// at 255 characters) and writes it as one line.
#pragma once

#include "sorvanne.h"

// Prints "WARNING : <text>...\n" and returns; nothing after DropWarnings.
void Warning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// From now on warnings are not shown (-q); errors still are.
void DropWarnings();

// Prints "ERROR : <text> !\n" and returns; the caller decides what follows.
void Error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// How many Error lines this process has printed: a program that went on
// after one still ends with a failure status.
int ErrorCount();

// Prints "FATAL ERROR : <text> !!!\n" and ends the process with status 1
// through the ordinary exit path (which removes pending temporary files).
[[noreturn]] void FatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The name the program was invoked as, for Complain.
void SetProgramName(const char* name);

// Prints "<program>: <text>\n", the form of a refusal before any work (a
// wrong command line, a destination that exists), and returns.
void Complain(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Flushes the standard output: false, after an error line, when anything
// written there was lost (a full disk, a closed pipe).
[[nodiscard]] bool StandardOutputWritten();

// The library's message callback: its warnings and error lines in the frames
// above (errors counted), its verbose text as it is.
void PrintLibraryMessage(void* user, sv_message_kind kind, const char* text);
