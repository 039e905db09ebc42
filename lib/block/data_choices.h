// SPDX-License-Identifier: MIT
// The choices an encoder makes from the data, above the default level: the
// delta distance and PPM's order. Both are made by coding a sample of the
// data several ways and keeping what codes smallest; a decoder reads the
// outcome from the container (the distance) or from the method's data (the
// order), so no choice ever reaches a decoder.
//
// A writer chooses once, where it first sees the data, and passes the
// values on: a stream on its first block, so that every block carries the
// same distance and order (the parallel decoder looks for blocks of the
// first block's order); an archive the distance on its first member, the
// order on each member as it is coded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block/block_coder.h"
#include "foundation/bit_writer.h"
#include "foundation/report.h"

// From this level up, a delta distance of -1 is guessed from the data;
// below it, -1 means no filter, as the format has always been written.
constexpr int kDeltaGuessLevel = 4;
// From this level up, a PPM order of -1 is chosen from the data; below it,
// -1 is order 3.
constexpr int kOrderChoiceLevel = 6;
// The order that -1 stands for below kOrderChoiceLevel.
constexpr int kPlainOrder = 3;

// The delta distance for data[0..n) coded with `settings`: 1..most, or 0
// when no distance makes a sample of it code smaller (and always 0 below
// kDeltaGuessLevel, and for STORE). Sample codings fail quietly, and only
// rule their distance out: the parent's report only lends its memory
// budget. Writers guess on their calling thread before any crew starts.
int GuessDelta(Report& parent, const BlockSettings& settings, const uint8_t* data, size_t n, int most);

// The delta distance a writer uses from its first data on: the setting, or
// for -1 the guess on that data.
inline int ChooseDelta(Report& parent, const BlockSettings& settings, int setting, const uint8_t* first, size_t n,
                       int most)
{
    return setting == -1 ? GuessDelta(parent, settings, first, n, most) : setting;
}

// PPM's order for data[0..n) as it will be coded after the delta filter
// `delta`: the setting when it is not -1; for -1 order 3 below
// kOrderChoiceLevel, else the order that codes a sample of the data
// smallest, among those whose coder share (PpmFacts::CoderShare) fits the
// budget's limit, found by a walk over the orders (and at the top level a
// look at a high one), coding up to `threads` orders at once; the same
// order on any number of threads. A sample coding that fails (the memory
// limit, the heap) fails the parent's report with its status and text, as
// the coder would: the caller stops, or codes the block again alone. For
// the other methods, which read no order, -1 is order 3.
//
// When the sample is all of the data (no more than 256 KiB, no filter to
// apply) and `coded` is given, the sample's coding at the order chosen,
// which is the data's PPM data, is left in *coded (in memory) for the
// caller to use instead of coding the data again; else *coded is left as
// it was.
int ChooseOrder(Report& parent, const BlockSettings& settings, const uint8_t* data, size_t n, int delta,
                int threads = 1, BitWriter* coded = nullptr);

// The highest order that ChooseOrder may pick with these settings: what a
// coder must be sized for before the choice is made.
int HighestOrder(const BlockSettings& settings);
