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
// What is worked on: the file's name, with its place for the archiver.
void SetProgressName(const std::string& name);
// `bytes` more are done; the line is redrawn when it is time.
void AdvanceProgress(uint64_t bytes);
// `done` bytes are done in all.
void SetProgressDone(uint64_t done);
// Takes the line off the screen; the next advance draws it again.
void ClearProgress();
// Takes it off for good.
void EndProgress();
