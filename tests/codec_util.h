// SPDX-License-Identifier: MIT
// Helpers for the tests that drive the codec's modules directly: a report
// that keeps what the library says, and bits written to and read from
// memory.
#pragma once

#include <functional>
#include <string>

#include "foundation/bit_reader.h"
#include "foundation/bit_writer.h"
#include "foundation/report.h"
#include "test_util.h"

// Keeps the library's messages framed as the programs print them.
class CapturedReport : public Report {
public:
    explicit CapturedReport(int verbose = 0) : Report(Append, this, verbose) {}
    const std::string& Text() const { return text_; }
    // The text so far, which is then forgotten.
    std::string Take()
    {
        std::string text;
        text.swap(text_);
        return text;
    }

private:
    static void Append(void* user, MessageKind kind, const char* text)
    {
        std::string& out = static_cast<CapturedReport*>(user)->text_;
        switch (kind) {
        case MessageKind::kWarning:
            out += std::string("WARNING : ") + text + "...\n";
            break;
        case MessageKind::kError:
            out += std::string("ERROR : ") + text + " !\n";
            break;
        case MessageKind::kVerbose:
            out += text;
            break;
        }
    }

    std::string text_;
};

// The bytes a memory writer holds, its last partial byte padded with zeros.
inline Bytes BytesOf(BitWriter& w)
{
    w.AlignToByte();
    return Bytes(w.Data(), w.Data() + w.WholeBytes());
}

// The bits that `write` puts on a writer, as '0'/'1' characters.
inline std::string WrittenBits(const std::function<void(BitWriter&)>& write)
{
    BitWriter w;
    write(w);
    const uint64_t count = w.BitCount();
    const Bytes bytes = BytesOf(w);
    std::string bits;
    for (uint64_t i = 0; i < count; i++)
        bits += static_cast<char>('0' + ((bytes[i / 8] >> (7 - i % 8)) & 1));
    return bits;
}

// '0'/'1' characters packed into bytes, the last one padded with zeros.
inline Bytes PackBits(const std::string& bits)
{
    HandBits writer;
    for (const char c : bits)
        writer.PutBit(c - '0');
    return writer.Data();
}
