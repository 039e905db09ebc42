// SPDX-License-Identifier: MIT
// How a library call ended. The text that goes with a status other than
// kOk is kept by the Report that recorded it.
#pragma once

enum class Status : int {
    kOk = 0,
    kDamaged,      // the input is not what a writer makes: cut short, or not decodable
    kNoMemory,     // the heap refused
    kMemoryLimit,  // the memory limit would be passed
    kTooLarge,     // a size the format or the method cannot hold
    kBadArgument,  // a caller passed settings or sizes outside their range
    kReadFailed,   // the caller's source reported an error
    kWriteFailed,  // the caller's sink reported an error
};
