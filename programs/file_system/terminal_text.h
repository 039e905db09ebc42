// SPDX-License-Identifier: MIT
// Names from files or archives shown on a terminal: a stored name holding
// an escape sequence must not be able to drive the terminal.
//
// Convention: printable ASCII and well-formed UTF-8 stand as they are;
// control characters (0x00 to 0x1F, 0x7F, and U+0080 to U+009F) and bytes
// that are no part of well-formed UTF-8 are shown as \xHH, two upper-case
// hexadecimal digits per byte. A backslash stands as it is, so names
// without such bytes are shown unchanged.
#pragma once

#include <cstddef>
#include <string>

// The `length` bytes of `text` (zero bytes included) as they are shown.
std::string EscapeForTerminal(const char* text, size_t length);
// The same for a zero-terminated text.
std::string EscapeForTerminal(const char* text);
