// SPDX-License-Identifier: MIT
#include "shaped_inputs.h"

namespace {

// A string of 16 bytes, again exactly `distance` bytes later: LZH's window
// reaches 65535 bytes back and no further.
Bytes StringAgain(int distance)
{
    Bytes b = RandomBytes(static_cast<size_t>(distance) + 100, 31);
    for (int i = 0; i < 16; i++)
        b[static_cast<size_t>(distance) + 50 + i] = b[50 + i];
    return b;
}

// Runs of a growing length, up to 57,000 bytes, of three values.
Bytes GrowingRuns()
{
    Bytes runs;
    for (int i = 0; i < 40; i++)
        runs.insert(runs.end(), static_cast<size_t>(1 + i * i * 37), static_cast<uint8_t>(i % 3));
    return runs;
}

// Shorter runs of three letters, the longest 38,000 bytes.
Bytes LetterRuns()
{
    Bytes runs;
    for (int i = 0; i < 60; i++)
        runs.insert(runs.end(), static_cast<size_t>(1 + i * i * 11), static_cast<uint8_t>("xyz"[i % 3]));
    return runs;
}

// Every byte value, three times, in a stride that is no period.
Bytes AllBytes()
{
    Bytes all(256 * 3);
    for (size_t i = 0; i < all.size(); i++)
        all[i] = static_cast<uint8_t>(i * 7);
    return all;
}

// One symbol but for the last byte: the sort's longest comparisons.
Bytes Spike()
{
    Bytes spike(30000, 'a');
    spike.back() = 'b';
    return spike;
}

// Noise, then a run to the very end of the block: the long strings of the
// run reach the block's last bytes.
Bytes RunToTheEnd()
{
    return Joined(RandomBytes(3000, 7), Bytes(5000, 'z'));
}

// Rounds of `unit` up to `length` bytes, each with its bytes renamed (XOR
// with the round's number times 0x55): alike for the block sort, never a
// repeat.
Bytes Rounds(const Bytes& unit, size_t length)
{
    Bytes out(length);
    for (size_t i = 0; i < length; i++)
        out[i] = static_cast<uint8_t>(unit[i % unit.size()] ^ (i / unit.size() * 0x55));
    return out;
}

}  // namespace

Bytes Repeat(const std::string& unit, size_t length)
{
    Bytes b(length);
    for (size_t i = 0; i < length; i++)
        b[i] = static_cast<uint8_t>(unit[i % unit.size()]);
    return b;
}

Bytes Joined(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Records()
{
    Bytes b;
    for (int r = 0; b.size() < 120000; r++) {
        const uint8_t fixed[] = {43, 7, 0, 0, 1};
        b.insert(b.end(), fixed, fixed + 5);
        b.push_back(static_cast<uint8_t>(r));
        b.push_back(static_cast<uint8_t>(r / 256));
        for (int k = 0; k < 6; k++)
            b.push_back(static_cast<uint8_t>((r / 37 + k) % 5));
    }
    return b;
}

const std::map<std::string, std::function<Bytes()>>& ShapedInputs()
{
    static const std::map<std::string, std::function<Bytes()>> inputs = {
        // Edge sizes.
        {"empty", [] { return Bytes{}; }},
        {"1 byte", [] { return Bytes{0x61}; }},
        {"zero byte", [] { return Bytes{0}; }},
        {"byte 255", [] { return Bytes{255}; }},
        {"2 bytes", [] { return Bytes{0x00, 0xFF}; }},
        {"aa", [] { return ToBytes("aa"); }},
        {"3 bytes", [] { return Bytes{7, 7, 7}; }},
        {"4 bytes", [] { return Bytes{7, 7, 7, 7}; }},
        // Runs and periods.
        {"70000 q", [] { return Bytes(70000, 'q'); }},
        {"70000 zeros", [] { return Bytes(70000, 0); }},
        {"100000 a", [] { return Bytes(100000, 'a'); }},
        {"growing runs", GrowingRuns},
        {"letter runs", LetterRuns},
        {"run to the end", RunToTheEnd},
        {"spike", Spike},
        {"ab", [] { return Repeat("ab", 4096); }},
        {"abc", [] { return Repeat("abc", 30001); }},
        {"period of 8", [] { return Repeat("level 9 ", 90'000); }},
        {"hello world", [] { return Repeat("hello, world ", 65 * 1000); }},
        {"hello world 20000", [] { return Repeat("hello, world ", 20000); }},
        // Alphabets, records and noise.
        {"all bytes", AllBytes},
        {"two values", [] { return RandomBytes(3000, 5, 2); }},
        {"two values 40000", [] { return RandomBytes(40000, 18, 2); }},
        {"two values 50000", [] { return RandomBytes(50000, 18, 2); }},
        {"two values 80000", [] { return RandomBytes(80'000, 22, 2); }},
        {"four letters", [] { return RandomBytes(400'000, 9, 4); }},
        {"four letters 200000", [] { return RandomBytes(200000, 9, 4); }},
        {"records", Records},
        {"random 50000", [] { return RandomBytes(50000, 17, 256); }},
        {"random 60000", [] { return RandomBytes(60000, 17); }},
        {"random 120000", [] { return RandomBytes(120'000, 21); }},
        {"random 300000", [] { return RandomBytes(300'000, 8); }},
        // LZH's window.
        {"distance 65535", [] { return StringAgain(65535); }},
        {"distance 65536", [] { return StringAgain(65536); }},
        // A block and more.
        {"full block", [] { return RepeatedData(kFullBlock); }},
        {"long run", [] { return Bytes(2'200'000, 0); }},
        {"three blocks", [] { return RepeatedData(5'000'000); }},
        // Two full blocks, one of them periodic, and a short tail.
        {"periodic block", [] { return Joined(Repeat("0123456789", kFullBlock), RepeatedData(2'000'000)); }},
        {"two blocks", [] { return Joined(Repeat("0123456789", kFullBlock), RepeatedData(300000)); }},
        {"block and noise", [] { return Joined(RepeatedData(kFullBlock + 300'000), RandomBytes(100'000, 3)); }},
        // Two full blocks and a tail of a fax image: data whose symbols BWT's
        // selector layout codes best at the top level.
        {"fax blocks", [] { return Rounds(ReadDataFile("ptt5-head"), 2 * kFullBlock + 40'000); }},
    };
    return inputs;
}

Bytes Input(const std::string& name)
{
    const auto made = ShapedInputs().find(name);
    return made != ShapedInputs().end() ? made->second() : ReadDataFile(name);
}
