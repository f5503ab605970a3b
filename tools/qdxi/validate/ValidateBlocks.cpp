#include "ValidateBlocks.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ModuleSession.h"
#include "ValidateRunner.h"
#include "ValidateStopwatch.h"

namespace {
// Values the module is never expected to write: left over means unwritten,
// changed behind the block means written past its end.
constexpr double kUnwritten = -12345.25;
constexpr double kGuard = 23456.75;
constexpr size_t kGuardValues = 64;
constexpr double kRate = 44100.0;
// Slower than real time over this much rendering is no passing hiccup.
constexpr double kTooSlowAfterSeconds = 2.0;
// A progress line at most this often, for the parent to tell how far a check
// got if it runs out of time.
constexpr double kProgressEverySeconds = 1.0;

std::string Number(const char* format, double value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The sizes hosts use each have their costs; the rest are summed together.
int32_t CostKey(int32_t frames)
{
    for (const int32_t size : {1, 32, 64, 100, 256, 512, 1000, 1024, 4096}) {
        if (frames == size) return size;
    }
    return ValidateBlocks::kOtherSizes;
}

std::string FramesText(long long frames)
{
    return std::to_string(frames) + (frames == 1 ? " frame" : " frames");
}

std::string SizesText(int32_t key)
{
    return key == ValidateBlocks::kOtherSizes ? std::string("in blocks of other sizes") : "in blocks of " + FramesText(key);
}

// The process's clock, which progress lines share.
const ValidateStopwatch& ProcessClock()
{
    static const ValidateStopwatch clock;
    return clock;
}

// What the process's blocks together know of slowness: a check renders
// through several of them in turn, and once one has found the plug-in slower
// than real time the others need not find it again.
struct Slowness {
    double seconds = 0.0;  // spent in judged blocks that took longer than their length
    std::string problem;   // the first verdict, once there is one
};

Slowness& ProcessSlowness()
{
    static Slowness slowness;
    return slowness;
}

}  // namespace

void ValidateBlocks::Render(int32_t frames, int32_t channels)
{
    const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(channels);
    buffer_.assign(count, kUnwritten);
    buffer_.resize(count + kGuardValues, kGuard);
    const ValidateStopwatch clock;
    module_.Render(buffer_.data(), frames, channels);
    const double seconds = clock.Milliseconds() / 1000.0;

    for (size_t i = 0; i < count; ++i) {
        if (buffer_[i] == kUnwritten) ++unwritten_;
    }
    for (size_t i = count; i < buffer_.size(); ++i) {
        if (buffer_[i] != kGuard) ++overwritten_;
    }
    levels_.Scan(buffer_.data(), count);
    ++blocks_;
    frames_ += frames;

    if (frames > 0) {
        SizeCost& cost = costs_[CostKey(frames)];
        ++cost.blocks;
        cost.frames += frames;
        cost.seconds += seconds;
        const double share = seconds * kRate / frames;
        if (share > cost.worstShare) cost.worstShare = share;
        cost.shares.push_back(static_cast<float>(share));
        if (frames >= kJudgedFrames && share > 1.0) ProcessSlowness().seconds += seconds;
    }

    if (lastProgress_ < 0.0 || ProcessClock().Milliseconds() / 1000.0 - lastProgress_ >= kProgressEverySeconds) {
        SayProgress();
    }
}

void ValidateBlocks::SayProgress()
{
    lastProgress_ = ProcessClock().Milliseconds() / 1000.0;
    double seconds = 0.0;
    for (const auto& [frames, cost] : costs_) seconds += cost.seconds;
    std::printf("\n%s%lld %.3f %.3f\n", kProgressTag, blocks_, static_cast<double>(frames_) / kRate, seconds);
    std::fflush(stdout);
}

void ValidateBlocks::TakeCostsOf(const ValidateBlocks& other)
{
    for (const auto& [frames, cost] : other.costs_) {
        SizeCost& mine = costs_[frames];
        mine.blocks += cost.blocks;
        mine.frames += cost.frames;
        mine.seconds += cost.seconds;
        if (cost.worstShare > mine.worstShare) mine.worstShare = cost.worstShare;
        mine.shares.insert(mine.shares.end(), cost.shares.begin(), cost.shares.end());
    }
}

// The typical block, which a few blocks the machine descheduled cannot tip
// as they tip a sum.
double ValidateBlocks::SizeCost::MedianShare() const
{
    if (shares.empty()) return 0.0;
    std::vector<float> sorted = shares;
    const size_t middle = sorted.size() / 2;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(middle), sorted.end());
    return sorted[middle];
}

bool ValidateBlocks::TooSlow() const
{
    Slowness& slowness = ProcessSlowness();
    if (!slowness.problem.empty() || !CutShort().empty()) return true;
    if (slowness.seconds < kTooSlowAfterSeconds) return false;
    slowness.problem = OwnCostProblem();
    return !slowness.problem.empty();
}

std::string ValidateBlocks::CutShort() const
{
    for (const auto& [frames, cost] : costs_) {
        if (frames >= kJudgedFrames || cost.seconds < kTooSlowAfterSeconds) continue;
        const double median = cost.MedianShare();
        if (median <= 1.0) continue;
        return SizesText(frames) + " cut short after " + Number("%.1f s", cost.seconds) + ", its median block " +
               Number("%.1f", median) + " times its length (not judged: at that size the calls themselves cost most)";
    }
    return "";
}

// Enough rendering at a size to judge it: a passing stall of the machine's
// makes neither long.
bool ValidateBlocks::Judged(int32_t frames, double seconds, long long audioFrames)
{
    return frames >= kJudgedFrames && (seconds >= kJudgedSeconds || audioFrames >= kJudgedAudioSeconds * kRate);
}

std::string ValidateBlocks::OwnCostProblem() const
{
    std::string problem;
    for (const auto& [frames, cost] : costs_) {
        const double audio = static_cast<double>(cost.frames) / kRate;
        const double median = cost.MedianShare();
        if (!Judged(frames, cost.seconds, cost.frames) || median <= 1.0) continue;
        problem += (problem.empty() ? "" : "; ") + std::string("renders ") + Number("%.2f s", audio) + " of audio in " +
                   Number("%.2f s", cost.seconds) + ", its median block " + Number("%.1f", median) +
                   " x slower than real time (" + SizesText(frames) + ")";
    }
    return problem;
}

// A check that stopped these blocks because others were too slow fails for
// that slowness, though these rendered too little to be judged.
std::string ValidateBlocks::CostProblem() const
{
    const std::string own = OwnCostProblem();
    return own.empty() ? ProcessSlowness().problem : own;
}

std::string ValidateBlocks::Problem() const
{
    std::string problem = levels_.Problem();
    const auto add = [&problem](const std::string& what) {
        if (!what.empty()) problem += (problem.empty() ? "" : "; ") + what;
    };
    if (unwritten_ != 0) add(std::to_string(unwritten_) + " values left unwritten");
    if (overwritten_ != 0) add(std::to_string(overwritten_) + " values written past a block's end");
    add(CostProblem());
    return problem;
}

std::string ValidateBlocks::CostText() const
{
    std::string text;
    for (const auto& [frames, cost] : costs_) {
        const double share = cost.seconds * kRate / static_cast<double>(cost.frames);
        // Below the judged size a block's cost is mostly the calls' own: said
        // so, or a passing line would read like a failure.
        text += (text.empty() ? "rendering took " : ", ") + Number("%.1f %%", 100.0 * share) + " of real time " +
                SizesText(frames) +
                (frames < kJudgedFrames ? std::string(" (not judged: at that size the calls themselves cost most)")
                                        : Number(" (its median block %.1f %%, ", 100.0 * cost.MedianShare()) +
                                              Number("its worst %.1f %%)", 100.0 * cost.worstShare));
    }
    return text;
}

std::string ValidateBlocks::CostWarning() const
{
    std::string warning;
    for (const auto& [frames, cost] : costs_) {
        const double median = cost.MedianShare();
        if (Judged(frames, cost.seconds, cost.frames) && median > 0.5) {
            warning += (warning.empty() ? "" : ", ") + SizesText(frames) + " its median block took " +
                       Number("%.0f %%", 100.0 * median) + " of real time";
        }
    }
    return warning.empty() ? warning : "(warning: " + warning + ", over half the budget)";
}

nlohmann::ordered_json ValidateBlocks::CostFigures() const
{
    // To a number of decimals, as the lines print them.
    const auto rounded = [](double value, double scale) { return std::round(value * scale) / scale; };
    nlohmann::ordered_json sizes = nlohmann::ordered_json::array();
    for (const auto& [frames, cost] : costs_) {
        const double audio = static_cast<double>(cost.frames) / kRate;
        sizes.push_back({{"frames", frames == kOtherSizes ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(frames)},
                         {"blocks", cost.blocks},
                         {"audioSeconds", rounded(audio, 1000.0)},
                         {"renderSeconds", rounded(cost.seconds, 1000.0)},
                         {"realTimePercent", rounded(100.0 * cost.seconds / audio, 100.0)},
                         {"medianBlockPercent", rounded(100.0 * cost.MedianShare(), 100.0)},
                         {"worstBlockPercent", rounded(100.0 * cost.worstShare, 100.0)},
                         {"judged", Judged(frames, cost.seconds, cost.frames)}});
    }
    return sizes;
}

void ValidateBlocks::AddCostTo(CheckResult& result) const
{
    result.Detail(CostText());
    result.Figures({{"rendering", CostFigures()}});
    const std::string warning = CostWarning();
    if (!warning.empty()) result.reason += " " + warning;
}
