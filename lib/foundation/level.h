// SPDX-License-Identifier: MIT
// Levels of effort. Each method reads its own choices off the level (a
// parse, a search, how Huffman blocks are cut); the default level codes as
// the format has always been coded, and every level's data decodes by the
// format's rules alone: levels never touch a decoder.
#pragma once

constexpr int kMinLevel = 1;
constexpr int kDefaultLevel = 3;
constexpr int kMaxLevel = 9;
