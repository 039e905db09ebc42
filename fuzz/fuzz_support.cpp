// SPDX-License-Identifier: MIT
#include "fuzz_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

FuzzBytes ReadFileBytes(const char* path)
{
    FuzzBytes bytes;
    FILE* const file = fopen(path, "rb");
    // A caller cannot tell this from an empty file: both give no bytes.
    if (file == nullptr)
        return bytes;
    uint8_t chunk[1 << 16];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(file);
    return bytes;
}

void FuzzFailure(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("FUZZ FAILURE: ", stderr);
    vfprintf(stderr, format, args);
    fputs("\n", stderr);
    va_end(args);
    abort();
}

int AppendBytes(void* user, const void* data, size_t size)
{
    auto* const out = static_cast<FuzzBytes*>(user);
    const auto* const bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return 0;
}

// Each call gives the least of what is left, `capacity` and `step`: 10 bytes with a step of 4 and
// ample room come as 4, 4, 2, then 0 for the end. `step` must be at least 1, or the first read
// would already look like the end.
long ReadMemory(void* user, void* buffer, size_t capacity)
{
    auto* const input = static_cast<MemoryInput*>(user);
    size_t n = input->size - input->at;
    if (n > capacity)
        n = capacity;
    if (n > input->step)
        n = input->step;
    // An empty input may come with a null `data`, which memcpy must not be given even for no
    // bytes.
    if (n > 0)
        memcpy(buffer, input->data + input->at, n);
    input->at += n;
    return static_cast<long>(n);
}

long ReadMemoryAt(void* user, uint64_t offset, void* buffer, size_t size)
{
    const auto* const file = static_cast<const FuzzBytes*>(user);
    // Checked before the subtraction below, which would wrap around for an offset past the end.
    if (offset >= file->size())
        return 0;
    const size_t left = file->size() - static_cast<size_t>(offset);
    const size_t n = size < left ? size : left;
    memcpy(buffer, file->data() + offset, n);
    return static_cast<long>(n);
}

int WriteMemoryAt(void* user, uint64_t offset, const void* data, size_t size)
{
    auto* const file = static_cast<FuzzBytes*>(user);
    // A write inside the file overwrites in place; one past its end fills the gap with zeros: 2
    // bytes at offset 6 of a 4-byte file make it 8 long, bytes 4 and 5 zero.
    if (file->size() < offset + size)
        file->resize(static_cast<size_t>(offset + size));
    if (size > 0)
        memcpy(file->data() + offset, data, size);
    return 0;
}

namespace {

void LogMessage(void* user, sv_message_kind kind, const char* text)
{
    // The Message holds its own copy of the text, so the log does not depend on the pointer after
    // the call.
    static_cast<MessageLog*>(user)->push_back(Message{kind, text});
}

}  // namespace

sv_settings FuzzSettings(MessageLog* log)
{
    sv_settings s;
    // Comes first, so that the fields set below stand over its defaults.
    sv_settings_init(&s);
    s.memory_limit = kFuzzMemoryLimit;
    s.threads = 1;
    s.message = LogMessage;
    // Only the pointer is stored: the log must outlive whatever reports through these settings.
    s.message_user = log;
    return s;
}

// SV_STREAM_END is not among them, so a caller decoding through buffers turns it into SV_OK before
// asking.
bool IsInputStatus(sv_status status)
{
    return status == SV_OK || status == SV_DAMAGED || status == SV_MEMORY_LIMIT;
}

// Reducing at every byte keeps both sums below 65521, so each fits its 16 bits of the result. No
// data gives 1; the single byte 0x61 makes both sums 98, giving 0x00620062.
uint32_t Adler32(const uint8_t* data, size_t size)
{
    uint32_t a = 1;
    uint32_t b = 0;
    for (size_t i = 0; i < size; i++) {
        a = (a + data[i]) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

void LoggedReport::Keep(void* user, MessageKind kind, const char* text)
{
    // Every kind but warning and error is logged as verbose.
    const sv_message_kind shown = kind == MessageKind::kWarning ? SV_MESSAGE_WARNING
                                  : kind == MessageKind::kError ? SV_MESSAGE_ERROR
                                                                : SV_MESSAGE_VERBOSE;
    static_cast<LoggedReport*>(user)->Log.push_back(Message{shown, text});
}

// Counts over the whole log, so the errors of one step are the difference between the counts
// before and after it.
size_t LoggedReport::ErrorLines() const
{
    size_t n = 0;
    for (const Message& m : Log)
        n += m.kind == SV_MESSAGE_ERROR;
    return n;
}
