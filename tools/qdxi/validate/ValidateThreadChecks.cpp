// The checks of what a host does with more than one module or thread: the
// held C-4 rendered on a thread other than the one that made the module (a
// host renders on its audio thread), two modules rendering at once on two
// threads, and two modules of one DLL that must not hear or end each other.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "ModuleSession.h"
#include "NoteNames.h"
#include "ValidateBlocks.h"
#include "ValidateChecks.h"
#include "ValidateHeldNote.h"

namespace {

constexpr int32_t kBlockFrames = 256;
// Two modules render side by side for this much audio each.
constexpr double kTogetherSeconds = 3.0;

struct Start {
    std::function<void()>* work;
    HANDLE go;
};

DWORD WINAPI RunStarted(void* given)
{
    auto* start = static_cast<Start*>(given);
    WaitForSingleObject(start->go, INFINITE);
    (*start->work)();
    return 0;
}

// Runs each piece of work on a thread of its own, all released at once, and
// waits for them all. A piece that never returns is the check's time limit's.
bool RunTogether(std::vector<std::function<void()>> work)
{
    const HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (go == nullptr) return false;
    std::vector<Start> starts(work.size());
    std::vector<HANDLE> threads;
    for (size_t i = 0; i < work.size(); ++i) {
        starts[i] = {&work[i], go};
        const HANDLE thread = CreateThread(nullptr, 0, RunStarted, &starts[i], 0, nullptr);
        if (thread != nullptr) threads.push_back(thread);
    }
    SetEvent(go);
    if (!threads.empty()) {
        WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
    }
    for (const HANDLE thread : threads) CloseHandle(thread);
    CloseHandle(go);
    return threads.size() == work.size();
}

// The first fault of modules, in words, or empty.
std::string FirstFault(const std::vector<ModuleSession*>& modules)
{
    for (ModuleSession* module : modules) {
        std::string text;
        if (module->Fault(text)) return text;
    }
    return "";
}

// Chords of one to three notes, a new one every 2048 frames, for seconds of
// audio in 256-frame blocks, notes sent from the rendering thread as a host does.
void PlayChords(ModuleSession& module, ValidateBlocks& blocks, double seconds, int first)
{
    const long long total = static_cast<long long>(seconds * 44100);
    std::vector<int32_t> sounding;
    int chord = 0;
    while (blocks.Frames() < total && !blocks.TooSlow()) {
        if (blocks.Frames() % 2048 == 0) {
            if (!sounding.empty()) module.SendNotes(std::vector<int32_t>(sounding.size(), kNoteOffCode), std::vector<uint32_t>(sounding.size(), 0));
            sounding.clear();
            for (int n = 0; n <= chord % 3; ++n) sounding.push_back(CodeForMidiNote(first + (chord * 5 + n * 4) % 24));
            module.SendNotes(sounding, std::vector<uint32_t>(sounding.size(), 100));
            ++chord;
        }
        blocks.Render(kBlockFrames, 2);
    }
    if (!sounding.empty()) module.SendNotes(std::vector<int32_t>(sounding.size(), kNoteOffCode), std::vector<uint32_t>(sounding.size(), 0));
}

}  // namespace

CheckResult CheckThreads(const CheckContext& context)
{
    std::vector<double> reference;
    {
        auto module = MakeModule(context);
        if (!module) return CheckFail(NoModuleMade(context));
        ValidateBlocks blocks(*module);
        reference = RenderHeldNote(*module, blocks);
        if (!blocks.Problem().empty()) return CheckFail(blocks.Problem() + " (on the thread that made the module)");
    }
    {
        // Made here, rendered there: the watch reads this thread's state, so
        // it stays out of another thread's calls.
        auto module = MakeModule(context, false);
        if (!module) return CheckFail(NoModuleMade(context));
        ValidateBlocks blocks(*module);
        std::vector<double> values;
        if (!RunTogether({[&] { values = RenderHeldNote(*module, blocks); }})) {
            return CheckFail("could not start a thread to render on");
        }
        const std::string fault = FirstFault({module.get()});
        if (!fault.empty()) return CheckFail("rendered on a thread other than its maker's, it faulted: " + fault);
        if (!blocks.Problem().empty()) return CheckFail(blocks.Problem() + " (on a thread other than its maker's)");
        const std::string difference = HeldNoteDifference(reference, values, "the render on its maker's thread");
        if (!difference.empty()) return CheckFail("rendered on a thread other than its maker's, " + difference);
    }
    std::string reason = "a held C-4 rendered on a thread other than its maker's sounds as on the maker's";
    if (context.strictness < 5) return CheckPass(reason + "; two modules at once from strictness 5");

    auto first = MakeModule(context, false);
    auto second = MakeModule(context, false);
    if (!first || !second) return CheckFail(NoModuleMade(context));
    ValidateBlocks firstBlocks(*first);
    ValidateBlocks secondBlocks(*second);
    if (!RunTogether({[&] { PlayChords(*first, firstBlocks, kTogetherSeconds, 48); },
                      [&] { PlayChords(*second, secondBlocks, kTogetherSeconds, 55); }})) {
        return CheckFail("could not start two threads to render on");
    }
    const std::string fault = FirstFault({first.get(), second.get()});
    if (!fault.empty()) return CheckFail("two modules rendering at once on two threads: " + fault);
    for (const ValidateBlocks* blocks : {&firstBlocks, &secondBlocks}) {
        if (!blocks->Problem().empty()) return CheckFail("two modules rendering at once on two threads: " + blocks->Problem());
    }
    char seconds[16];
    std::snprintf(seconds, sizeof seconds, "%.0f s", kTogetherSeconds);
    CheckResult result = CheckPass("a held C-4 on another thread sounds as on its maker's; two modules render at once on two threads");
    result.Detail(reason).Detail(std::string("two modules rendered chords at once on two threads for ") + seconds +
                                 " of audio each");
    result.Figures({{"heldNoteToleranceDb", kHeldNoteToleranceDb},
                    {"togetherSeconds", kTogetherSeconds},
                    {"togetherBlocks", firstBlocks.Blocks() + secondBlocks.Blocks()}});
    return result;
}

CheckResult CheckTwoModules(const CheckContext& context)
{
    if (context.strictness < 5) return CheckSkip("runs from strictness 5");
    std::vector<double> solo;
    {
        auto module = MakeModule(context);
        if (!module) return CheckFail(NoModuleMade(context));
        ValidateBlocks blocks(*module);
        solo = RenderHeldNote(*module, blocks);
        if (!blocks.Problem().empty()) return CheckFail(blocks.Problem());
    }
    auto a = MakeModule(context);
    auto b = MakeModule(context);
    if (!a || !b) return CheckFail(NoModuleMade(context));
    ValidateBlocks aBlocks(*a);
    ValidateBlocks bBlocks(*b);
    // Notes for A alone, the two rendered block by block as a host does.
    std::vector<double> heard;
    a->SendNotes({CodeForMidiNote(kHeldNoteMidi)}, {kHeldNoteVelocity});
    while (heard.size() < 2 * kHeldNoteFrames && !aBlocks.TooSlow()) {
        aBlocks.Render(kBlockFrames, 2);
        heard.insert(heard.end(), aBlocks.LastBlock().begin(), aBlocks.LastBlock().begin() + 2 * kBlockFrames);
        bBlocks.Render(kBlockFrames, 2);
    }
    for (const ValidateBlocks* blocks : {&aBlocks, &bBlocks}) {
        if (!blocks->Problem().empty()) return CheckFail(blocks->Problem());
    }
    if (bBlocks.Levels().Peak() > ValidateLevels::kSound) {
        return CheckFail("a note sent to module A sounds from module B (peak " + DecibelsText(bBlocks.Levels().Peak()) +
                         "): the two share what should be each one's own");
    }
    const std::string difference = HeldNoteDifference(solo, heard, "module A alone");
    if (!difference.empty()) return CheckFail("with module B beside it, " + difference);
    // Rendered past any release tail (the notes check's 5 s is far more than
    // a held note's end needs): a note stopped by B's end has died away.
    const double before = aBlocks.LastPeak();
    b.reset();
    constexpr int kBlocksAfterEnd = 128;  // 0.74 s
    for (int i = 0; i < kBlocksAfterEnd; ++i) aBlocks.Render(kBlockFrames, 2);
    const double after = aBlocks.LastPeak();
    if (before > ValidateLevels::kSound && !(after > ValidateLevels::kSound)) {
        return CheckFail("module A's held C-4 fell silent when module B ended (from " + DecibelsText(before) + " to " +
                         DecibelsText(after) + ")");
    }
    CheckResult result = CheckPass("notes to A leave B silent and A as loud as alone; A sounds on when B ends");
    result.Detail("a note sent to module A left module B silent and A within " +
                  std::to_string(static_cast<int>(kHeldNoteToleranceDb)) + " dB of its solo render; A's held note sounded on "
                  "when B ended, at " + DecibelsText(after) + " (from " + DecibelsText(before) + ")");
    result.Figures({{"aBeforeBEndedDbfs", DecibelsFigure(before)}, {"aAfterBEndedDbfs", DecibelsFigure(after)}});
    return result;
}
