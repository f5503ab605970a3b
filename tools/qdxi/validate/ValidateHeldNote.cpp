/*
 * Renders a held note into interleaved stereo samples and compares two such renders by their RMS
 * level, window by window, reporting the first window that differs.
 */
#include "ValidateHeldNote.h"

#include <algorithm>
#include <cmath>

#include "ModuleSession.h"
#include "NoteNames.h"
#include "ValidateBlocks.h"

std::vector<double> RenderHeldNote(ModuleSession& module, ValidateBlocks& blocks, const std::function<int32_t()>& next)
{
    std::vector<double> values;
    module.SendNotes({CodeForMidiNote(kHeldNoteMidi)}, {kHeldNoteVelocity});
    // Each frame is two samples, hence the doubled count. Slow blocks end the loop early and leave
    // a shorter result.
    while (values.size() < 2 * kHeldNoteFrames && !blocks.TooSlow()) {
        const int32_t size = next();
        blocks.Render(size, 2);
        // The last block is trimmed to fit: with blocks of 1000 frames, the thirteenth adds only
        // 288 of the 12288.
        const size_t wanted = std::min<size_t>(2 * static_cast<size_t>(size), 2 * kHeldNoteFrames - values.size());
        values.insert(values.end(), blocks.LastBlock().begin(),
                      blocks.LastBlock().begin() + static_cast<std::ptrdiff_t>(wanted));
    }
    return values;
}

std::vector<double> RenderHeldNote(ModuleSession& module, ValidateBlocks& blocks)
{
    return RenderHeldNote(module, blocks, [] { return 256; });
}

namespace {

double WindowLevel(const std::vector<double>& values, size_t window)
{
    double sum = 0.0;
    // A render that ended before this window leaves the range empty and gives 0, so a shortened
    // render compares as silence.
    const size_t from = 2 * window * kHeldNoteWindowFrames;
    const size_t to = std::min(values.size(), from + 2 * kHeldNoteWindowFrames);
    for (size_t i = from; i < to; ++i) sum += values[i] * values[i];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

}  // namespace

std::string HeldNoteDifference(const std::vector<double>& reference, const std::vector<double>& render,
                               const std::string& referenceName)
{
    for (size_t w = 0; w < kHeldNoteFrames / kHeldNoteWindowFrames; ++w) {
        const double want = WindowLevel(reference, w);
        const double got = WindowLevel(render, w);
        const bool sounds = want > ValidateLevels::kSound;
        // Zero is caught before the logarithm. At 0.9 of the reference, -0.9 dB, a window passes;
        // at 0.75, -2.5 dB, it fails. Where the reference is silent, up to twice the sound
        // threshold is allowed.
        const bool apart = sounds ? !(got > 0.0) || std::fabs(20.0 * std::log10(got / want)) > kHeldNoteToleranceDb
                                  : got > 2.0 * ValidateLevels::kSound;
        if (!apart) continue;
        return "frames " + std::to_string(w * kHeldNoteWindowFrames) + " to " +
               std::to_string((w + 1) * kHeldNoteWindowFrames - 1) + " of a held C-4 are at " + DecibelsText(got) +
               " RMS where " + referenceName + " has " + DecibelsText(want);
    }
    return "";
}
