// SPDX-License-Identifier: MIT
#include "file_system/terminal_text.h"

#include <cstdint>
#include <cstring>

namespace {

// The length of the well-formed UTF-8 sequence at `p` (at most `left`
// bytes), or 0 when the bytes there are not one: overlong forms, surrogates
// and code points past U+10FFFF are not.
size_t SequenceLength(const uint8_t* p, size_t left)
{
    const uint8_t lead = p[0];
    size_t length;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (left < length || p[1] < low || p[1] > high)
        return 0;
    for (size_t i = 2; i < length; i++) {
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    }
    return length;
}

void AppendEscaped(std::string* out, uint8_t byte)
{
    static const char kDigits[] = "0123456789ABCDEF";
    out->append("\\x");
    out->push_back(kDigits[byte >> 4]);
    out->push_back(kDigits[byte & 15]);
}

}  // namespace

std::string EscapeForTerminal(const char* text, size_t length)
{
    const auto* const p = reinterpret_cast<const uint8_t*>(text);
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length;) {
        if (p[i] >= 0x20 && p[i] < 0x7F) {
            out.push_back(static_cast<char>(p[i++]));
            continue;
        }
        const size_t sequence = p[i] >= 0x80 ? SequenceLength(p + i, length - i) : 0;
        // U+0080 to U+009F are the C1 controls, encoded C2 80 to C2 9F.
        const bool control = sequence == 2 && p[i] == 0xC2 && p[i + 1] < 0xA0;
        if (sequence == 0 || control) {
            for (size_t j = 0; j < (control ? 2 : 1); j++)
                AppendEscaped(&out, p[i++]);
            continue;
        }
        out.append(text + i, sequence);
        i += sequence;
    }
    return out;
}

std::string EscapeForTerminal(const char* text)
{
    return EscapeForTerminal(text, strlen(text));
}
