// Capturing the bits a coder writes and feeding hand-made bits to a decoder,
// through files in one scratch directory for the whole test run.
#pragma once

#include <unistd.h>

#include <functional>
#include <string>

#include "foundation/bitstream.h"
#include "test_util.h"

// One directory for the whole run (making one per call costs a process),
// removed only by the process that made it, not by a death test's child.
inline const TempDir& Scratch()
{
    struct Owned {
        TempDir* dir = new TempDir;
        pid_t owner = getpid();
        ~Owned()
        {
            if (getpid() == owner)
                delete dir;
        }
    };
    static const Owned scratch;
    return *scratch.dir;
}

// The bits that `write` puts on OutStream, as '0'/'1' characters; a closing
// 1 bit marks where they end.
inline std::string WrittenBits(const std::function<void()>& write)
{
    const std::string path = Scratch().File("bits");
    OpenOutput(path.c_str());
    StartBits(&OutStream);
    write();
    PutBit(1);
    EndBits(&OutStream);
    CloseOutput();
    std::string bits;
    for (const uint8_t byte : ReadFile(path))
        for (int i = 7; i >= 0; i--)
            bits += static_cast<char>('0' + ((byte >> i) & 1));
    return bits.substr(0, bits.find_last_of('1'));
}

// '0'/'1' characters packed into bytes, the last one padded with zeros.
inline Bytes PackBits(const std::string& bits)
{
    BitWriter writer;
    for (const char c : bits)
        writer.PutBit(c - '0');
    return writer.Data();
}

// Opens InStream in bit mode on a file holding `bytes`.
inline void OpenBitsOn(const Bytes& bytes)
{
    const std::string path = Scratch().File("in");
    WriteFile(path, bytes);
    OpenInput(path.c_str());
    StartBits(&InStream);
}
