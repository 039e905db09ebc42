// SPDX-License-Identifier: MIT
#include "block/checksum.h"

namespace {

// Computes Adler-32, putting off the costly modulo to the end of each run, and applies the delta
// filter and its inverse in place.
constexpr uint32_t kAdlerBase = 65521;
// The longest run of bytes for which the 32-bit sums cannot overflow before
// they are reduced: 255 n (n + 1) / 2 + (n + 1)(BASE - 1) <= 2^32 - 1.
constexpr size_t kAdlerRun = 5552;

}  // namespace

uint32_t ComputeCRC(const uint8_t* buffer, size_t length)
{
    uint32_t a = 1;
    uint32_t b = 0;
    const uint8_t* ip = buffer;
    while (length > 0) {
        const size_t run = length < kAdlerRun ? length : kAdlerRun;
        length -= run;
        const uint8_t* const runEnd = ip + run;
        while (runEnd - ip >= 16) {
            for (int k = 0; k < 16; k++) {
                a += ip[k];
                b += a;
            }
            ip += 16;
        }
        while (ip < runEnd) {
            a += *ip++;
            b += a;
        }
        a %= kAdlerBase;
        b %= kAdlerBase;
    }
    // For the single byte 0x61 both sums are 98, giving 0x00620062.
    return (b << 16) | a;
}

void DeltaEncode(uint8_t* buffer, size_t length, int d)
{
    const auto distance = static_cast<size_t>(d);
    // Runs from the end down, so that the byte subtracted is still the original: 10, 12, 15 with d
    // = 1 becomes 10, 2, 3.
    for (size_t i = length; i-- > distance;)
        buffer[i] = static_cast<uint8_t>(buffer[i] - buffer[i - distance]);
}

void DeltaDecode(uint8_t* buffer, size_t length, int d)
{
    const auto distance = static_cast<size_t>(d);
    // Runs upwards, since each sum needs the restored byte before it: 10, 2, 3 gives 12, then 15.
    for (size_t i = distance; i < length; i++)
        buffer[i] = static_cast<uint8_t>(buffer[i] + buffer[i - distance]);
}
