// Blocks rendered through a module's "audio" handler the way the validator
// wants them: a guard zone behind each block that must stay untouched, every
// value of the block written, and every value scanned for its level.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ValidateLevels.h"

class ModuleSession;

class ValidateBlocks {
public:
    explicit ValidateBlocks(ModuleSession& module) : module_(module) {}

    void Render(int32_t frames, int32_t channels);

    const ValidateLevels& Levels() const { return levels_; }
    double LastPeak() const { return levels_.LastPeak(); }
    long long Blocks() const { return blocks_; }
    long long Frames() const { return frames_; }
    // Empty while every block was clean: finite normal values, all written, none past the end.
    std::string Problem() const;

private:
    ModuleSession& module_;  // owned by the check that renders
    ValidateLevels levels_;
    std::vector<double> buffer_;
    long long blocks_ = 0;
    long long frames_ = 0;
    long long unwritten_ = 0;
    long long overwritten_ = 0;
};
