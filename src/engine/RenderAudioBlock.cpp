#include "engine/RenderAudioBlock.h"

#include <algorithm>
#include <cstring>

#include "containment/kept/DeliveryLedger.h"
#include "engine/StreamGraph.h"
#include "containment/guard/PluginGuard.h"

namespace {

// The plug-in always renders two channels; a block is cut into slices of at
// most this many frames.
constexpr int32_t kSliceFrames = 256;
constexpr int32_t kSliceValues = 2 * kSliceFrames;

// Full scale in the host's blocks: 32767, not 32768, so 1.0 becomes 32767.0.
constexpr double kHostScale = 32767.0;

// The graph path's silent input.
const double kSilence[kSliceValues] = {};

// Mean of two channels, scaled: (l + r) / 2 * 32767 in one product, which
// rounds the same, since halving a double is exact.
constexpr double kHostMeanScale = kHostScale / 2.0;

// Writes one slice of two-channel plug-in values into the host's layout:
// one channel gets the mean, more than two get silence beyond the first two.
// The one- and two-channel loops are kept plain, so they vectorise.
template <typename Value>
void WriteSlice(const Value* __restrict stereo, int32_t frames, int32_t channels, double* __restrict host)
{
    if (channels == 2) {
        for (int32_t i = 0; i < 2 * frames; ++i) {
            host[i] = static_cast<double>(stereo[i]) * kHostScale;
        }
        return;
    }
    if (channels == 1) {
        for (int32_t f = 0; f < frames; ++f) {
            host[f] = (static_cast<double>(stereo[2 * f]) + static_cast<double>(stereo[2 * f + 1])) * kHostMeanScale;
        }
        return;
    }
    for (int32_t f = 0; f < frames; ++f) {
        double* frame = host + static_cast<size_t>(f) * static_cast<size_t>(channels);
        frame[0] = static_cast<double>(stereo[2 * f]) * kHostScale;
        frame[1] = static_cast<double>(stereo[2 * f + 1]) * kHostScale;
        std::fill(frame + 2, frame + channels, 0.0);
    }
}

// Behind the direct path's block: a plug-in that writes a little past its
// end writes here, not over the adapter's stack, and is told of.
constexpr int32_t kGuardValues = 64;
constexpr uint32_t kGuardBits = 0x7FC0DEAD;  // a NaN no plug-in computes

static_assert(kSliceValues + kGuardValues == kDirectScratchValues, "the module's buffer holds a slice and its guard");

void RenderDirect(IDxiDirectRender* render, float* scratch, PluginGuard& guard, DeliveryLedger& ledger,
                  int32_t frames, int32_t channels, double* host)
{
    const size_t values = static_cast<size_t>(2 * frames);
    std::memset(scratch, 0, sizeof(float) * values);
    for (size_t i = values; i < values + kGuardValues; ++i) std::memcpy(&scratch[i], &kGuardBits, sizeof kGuardBits);
    guard.WatchedMethod("Render (method 15)", render, &IDxiDirectRender::Render, 0, 0, scratch, frames);
    int32_t past = 0;
    for (size_t i = values; i < values + kGuardValues; ++i) {
        if (std::memcmp(&scratch[i], &kGuardBits, sizeof kGuardBits) != 0) past = static_cast<int32_t>(i + 1 - values);
    }
    if (past != 0 && !guard.Faulted()) ledger.Overrun("Render (method 15)", past * static_cast<int32_t>(sizeof(float)), frames);
    WriteSlice(scratch, frames, channels, host);
}

void RenderThroughGraph(StreamGraph& graph, DeliveryLedger& ledger, int32_t frames, int32_t channels, double* host)
{
    double scratch[kSliceValues];
    std::memset(scratch, 0, sizeof(double) * static_cast<size_t>(2 * frames));
    graph.RenderBlock(kSilence, scratch, frames);
    if (!graph.Guard().Faulted()) {
        if (graph.DeliveredFrames() < frames) ledger.Short("Receive", graph.DeliveredFrames(), frames);
        if (graph.OverrunBytes() > 0) ledger.BufferOverrun("Receive", graph.OverrunBytes(), graph.OverrunBufferBytes());
    }
    WriteSlice(scratch, frames, channels, host);
}

}  // namespace

void HOST_CALL RenderAudioBlock(DxiModule* module, const HostAudioBlock* block) noexcept
{
    if (module == nullptr || block == nullptr) {
        return;
    }
    const AudioPath path = AudioPathOf(module);
    if (path.graph == nullptr || path.guard == nullptr || path.ledger == nullptr) {
        return;
    }
    PluginGuard& guard = *path.guard;
    if (!path.holdsInstrument && !guard.Faulted()) {
        return;
    }
    const HostAudioTarget target = HostAudioTarget::Of(*block);
    if (target.values == nullptr) {
        return;
    }
    const int32_t frames = target.frames;
    const int32_t channels = target.channels;
    double* host = target.values;
    const size_t values = target.Count();
    if (guard.Faulted()) {
        std::fill(host, host + values, 0.0);  // a faulted plug-in is silent, and asked nothing
        return;
    }
    int32_t done = 0;
    // An empty block still reaches the plug-in once; it writes nothing.
    do {
        const int32_t slice = std::min(kSliceFrames, frames - done);
        double* out = host + static_cast<size_t>(done) * static_cast<size_t>(channels);
        if (path.directRender != nullptr && path.directScratch != nullptr) {
            RenderDirect(path.directRender, path.directScratch, guard, *path.ledger, slice, channels, out);
        } else if (path.directRender != nullptr) {
            std::fill(out, out + static_cast<size_t>(slice) * static_cast<size_t>(channels), 0.0);
        } else {
            RenderThroughGraph(*path.graph, *path.ledger, slice, channels, out);
        }
        if (slice > 0) path.ledger->Block();
        done += slice;
    } while (done < frames && !guard.Faulted());
    if (guard.Faulted()) {
        std::fill(host, host + values, 0.0);  // what came before the fault in this block too
    }
}
