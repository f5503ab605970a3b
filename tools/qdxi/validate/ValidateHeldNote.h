// A held C-4 from a module's first frame, and how two such renders compare
// by level. The notes check holds each block size against 256 frames; the
// state, threads and two-modules checks hold a second module against a
// first the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ModuleSession;
class ValidateBlocks;

// The note compared: 0.28 s, whole blocks of 256 and 4096 frames.
inline constexpr int kHeldNoteMidi = 60;
inline constexpr uint32_t kHeldNoteVelocity = 100;
inline constexpr size_t kHeldNoteFrames = 3 * 4096;
// Levels are compared over windows of this many frames, within this many dB.
// The adapter cuts every block into slices of at most 256 frames, so at 100
// or 1000 frames the plug-in's slices start elsewhere than in the reference;
// a plug-in that updates its envelopes or parameters once per slice, or per
// block of its own, changes values frame by frame with the slicing but not
// its level over a window of many such blocks. Silence where the reference
// sounds, or half the level, is far outside it.
inline constexpr size_t kHeldNoteWindowFrames = 1024;
inline constexpr double kHeldNoteToleranceDb = 2.0;

// Sends C-4 and renders kHeldNoteFrames two-channel frames in blocks of the
// sizes next gives; the note stays held. Stops early when blocks are too slow.
std::vector<double> RenderHeldNote(ModuleSession& module, ValidateBlocks& blocks, const std::function<int32_t()>& next);
std::vector<double> RenderHeldNote(ModuleSession& module, ValidateBlocks& blocks);  // blocks of 256 frames

// "frames 0 to 1023 of a held C-4 are at silence RMS where <reference name>
// has -20.1 dBFS"; empty when every window is within the tolerance.
std::string HeldNoteDifference(const std::vector<double>& reference, const std::vector<double>& render,
                               const std::string& referenceName);
