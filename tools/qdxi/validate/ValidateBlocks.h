// Blocks rendered through a module's "audio" handler the way the validator
// wants them: a guard zone behind each block that must stay untouched, every
// value of the block written, every value scanned for its level, and what
// each block size costs in real time. (What the plug-in delivered for each
// block, the adapter counts: export 9.)
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ValidateChecks.h"
#include "ValidateLevels.h"

class ModuleSession;

class ValidateBlocks {
public:
    explicit ValidateBlocks(ModuleSession& module) : module_(module) {}

    void Render(int32_t frames, int32_t channels);

    const ValidateLevels& Levels() const { return levels_; }
    double LastPeak() const { return levels_.LastPeak(); }
    const std::vector<double>& LastBlock() const { return buffer_; }  // the last block's values, then its guard
    long long Blocks() const { return blocks_; }
    long long Frames() const { return frames_; }
    // Empty while every block was clean: finite normal values, all written,
    // none past the end, and rendered in real time.
    std::string Problem() const;
    // Rendering has been slower than real time for long enough to tell, in
    // this or any other of the process's blocks: the check may stop, and
    // Problem() says so.
    bool TooSlow() const;
    // Non-empty when the blocks stopped for slowness at a size too small to
    // judge, where a plug-in's fixed cost per call can outlast a block: what
    // they rendered is cut short, and no fault.
    std::string CutShort() const;
    // "rendering took 1.2 % of real time in blocks of 256 frames (its median
    // block 0.1 %, its worst 6.0 %), ...": a line of a check's detail.
    std::string CostText() const;
    // A warning for the check's line when a judged size's median block took
    // over half of its length; empty otherwise.
    std::string CostWarning() const;
    // Each size's cost as fields: frames (null for the other sizes), blocks,
    // audioSeconds, renderSeconds, realTimePercent, medianBlockPercent,
    // worstBlockPercent, judged.
    nlohmann::ordered_json CostFigures() const;
    // The detail line, the figures and the warning, into a check's result.
    void AddCostTo(CheckResult& result) const;

    // Adds other's costs per block size to these, for a check that renders
    // through several modules.
    void TakeCostsOf(const ValidateBlocks& other);

    // Below this a block's cost is mostly the host's and the adapter's calls:
    // reported, not judged.
    static constexpr int32_t kJudgedFrames = 32;
    // The costs of blocks in sizes other than those hosts use most, together.
    static constexpr int32_t kOtherSizes = 0x7FFFFFFF;

private:
    struct SizeCost {
        long long blocks = 0;
        long long frames = 0;
        double seconds = 0.0;
        double worstShare = 0.0;
        std::vector<float> shares;  // each block's time against its length, for the typical one
        double MedianShare() const;
    };
    std::string CostProblem() const;
    std::string OwnCostProblem() const;
    static bool Judged(int32_t frames, double seconds, long long audioFrames);
    static constexpr double kJudgedSeconds = 0.25;
    static constexpr double kJudgedAudioSeconds = 0.5;
    void SayProgress();

    ModuleSession& module_;  // owned by the check that renders
    ValidateLevels levels_;
    std::vector<double> buffer_;
    long long blocks_ = 0;
    long long frames_ = 0;
    long long unwritten_ = 0;
    long long overwritten_ = 0;
    std::map<int32_t, SizeCost> costs_;
    double lastProgress_ = -1.0;  // said after the first block, then every second
};
