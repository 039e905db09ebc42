// SPDX-License-Identifier: MIT
// The inputs the tests make, by name: the edge sizes and the shapes that
// stress each method (long runs, periods, small alphabets, noise, strings
// at LZH's window's edge, records, full blocks). A name that is no shape
// is a file of tests/data.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "test_util.h"

constexpr size_t kFullBlock = size_t{1} << 21;

const std::map<std::string, std::function<Bytes()>>& ShapedInputs();

// The shape called `name`, or the file of tests/data of that name.
Bytes Input(const std::string& name);

// `unit` over and over, `length` bytes.
Bytes Repeat(const std::string& unit, size_t length);
Bytes Joined(Bytes a, const Bytes& b);
// Records of 13 bytes whose columns repeat at other strides: where the
// statistics of LZH's codes change from one stretch to the next.
Bytes Records();
