/*
 * Renders each block into a buffer filled with marker values, then counts the markers that
 * survived inside it and the guards that changed behind it. Render adds to running totals, so
 * Problem speaks for all blocks so far, not just the latest.
 */
#include "ValidateBlocks.h"

#include "ModuleSession.h"

namespace {
// Values the module is never expected to write: left over means unwritten,
// changed behind the block means written past its end.
constexpr double kUnwritten = -12345.25;
constexpr double kGuard = 23456.75;
constexpr size_t kGuardValues = 64;
}  // namespace

void ValidateBlocks::Render(int32_t frames, int32_t channels)
{
    const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(channels);
    buffer_.assign(count, kUnwritten);
    // Fills only the added values: 256 frames of 2 channels give 512 unwritten markers, then 64
    // guards. With 0 frames the buffer is all guard.
    buffer_.resize(count + kGuardValues, kGuard);
    module_.Render(buffer_.data(), frames, channels);
    for (size_t i = 0; i < count; ++i) {
        if (buffer_[i] == kUnwritten) ++unwritten_;
    }
    for (size_t i = count; i < buffer_.size(); ++i) {
        if (buffer_[i] != kGuard) ++overwritten_;
    }
    levels_.Scan(buffer_.data(), count);
    ++blocks_;
    frames_ += frames;
}

std::string ValidateBlocks::Problem() const
{
    std::string problem = levels_.Problem();
    if (unwritten_ != 0) {
        problem += (problem.empty() ? "" : "; ") + std::to_string(unwritten_) + " values left unwritten";
    }
    if (overwritten_ != 0) {
        problem += (problem.empty() ? "" : "; ") + std::to_string(overwritten_) + " values written past a block's end";
    }
    return problem;
}
