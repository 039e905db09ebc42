// SPDX-License-Identifier: MIT
// Helpers for the archiver tests: the program's path, hand-made archive
// members, and the methods this build has.
#pragma once

#include <string>
#include <vector>

#include "block/block_coder.h"
#include "block/checksum.h"
#include "test_util.h"

inline std::string Archiver()
{
    return ARCHIVER_PATH;
}

// Runs the archiver in `dir` with the given arguments.
inline RunResult RunArchiver(const TempDir& dir, const std::string& args)
{
    return RunCommand(dir, Archiver() + " " + args);
}

inline std::string Text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

inline void AppendBig(Bytes& out, uint32_t value, int width)
{
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// The fields of one member header, as the archive stores them.
struct MemberFields {
    std::string Name;
    uint32_t FileSize = 0;
    uint32_t ArcSize = 0;
    int Method = 0;
    int Delta = 0;
    uint32_t FileCRC = 1;
    int HeaderSize = -1;  // -1: the right one, 22 + name length
    // HeaderCRC set, as written now; else 0, as written before it was. A
    // provisional header (HeaderSize 0) always holds 0.
    bool Checked = true;
};


inline Bytes MemberHeader(const MemberFields& f)
{
    Bytes out;
    const int headerSize = f.HeaderSize >= 0 ? f.HeaderSize : 22 + static_cast<int>(f.Name.size());
    AppendBig(out, static_cast<uint32_t>(headerSize), 2);
    AppendBig(out, f.ArcSize, 4);
    AppendBig(out, static_cast<uint32_t>(f.Name.size()), 2);
    out.insert(out.end(), f.Name.begin(), f.Name.end());
    AppendBig(out, f.FileSize, 4);
    AppendBig(out, static_cast<uint32_t>(f.Method), 1);
    AppendBig(out, static_cast<uint32_t>(f.Delta), 1);
    AppendBig(out, f.FileCRC, 4);
    AppendBig(out, 0, 4);
    if (f.Checked && headerSize != 0) {
        // The checksum of the whole header, its own field counted as 0.
        const uint32_t crc = ComputeCRC(out.data(), out.size());
        out.resize(out.size() - 4);
        AppendBig(out, crc, 4);
    }
    return out;
}

// A whole STORE member: header and the bytes themselves, with their CRC.
inline Bytes StoreMember(const std::string& name, const Bytes& data, uint32_t crc)
{
    MemberFields f;
    f.Name = name;
    f.FileSize = static_cast<uint32_t>(data.size());
    f.ArcSize = f.FileSize;
    f.FileCRC = crc;
    Bytes out = MemberHeader(f);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

inline Bytes Magic()
{
    return ToBytes("SAr0");
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Every method id, STORE first.
inline std::vector<int> AllMethods()
{
    return {0, 1, 2, 3};
}

inline std::string MethodOption(int id)
{
    return std::string("-a ") + MethodName(id);
}

// Big-endian field of `width` bytes at `offset`.
inline uint32_t FieldAt(const Bytes& bytes, size_t offset, int width)
{
    uint32_t value = 0;
    for (int i = 0; i < width; i++)
        value = (value << 8) | bytes.at(offset + static_cast<size_t>(i));
    return value;
}
