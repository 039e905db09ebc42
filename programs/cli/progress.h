// SPDX-License-Identifier: MIT
// The progress line: on a terminal, one line on the standard error stream
// that tells how long work goes: what is worked on, the percentage where
// the size is known, the bytes done, the speed and the time left. It
// appears once the work has lasted a while, is rewritten at most a few
// times a second, and is cleared at the end and before any other message.
//
// It is never shown when the standard error is not a terminal, so what
// scripts and tests compare stays as it is, nor with -v above 1, whose
// lines would tangle with it, nor with --no-progress.
#pragma once

#include <cstdint>
#include <string>

// Starts the line for a run of `total` bytes (0: not known), unless `wanted`
// is false or the standard error is no terminal.
void StartProgress(bool wanted, int verbose, uint64_t total);
// Whether the line is on for this run: work that feeds it finer figures
// (the progress inside an archive member) is worth doing only then.
bool ProgressOn();
// What is worked on: the file's name, with its place for the archiver.
// The stage goes with it.
void SetProgressName(const std::string& name);
// The stage of the work where the bytes do not tell (BWT's "sorting"), shown
// after the name (null for none), at once: the work has lasted a while, or
// it will, as the caller knows (`lasting`: a large file).
void SetProgressStage(const char* stage, bool lasting);
// `done` bytes are done in all.
void SetProgressDone(uint64_t done);
// Takes the line off the screen; the next advance draws it again.
void ClearProgress();
// Takes it off for good.
void EndProgress();
