// The leak check: one module called many times in each way a host calls it
// (renders, note blocks, saves, editor openings), and the process's handles,
// GDI objects, windows and private memory counted before and after each run
// of calls. Growth in step with the calls, at least one object for every two
// or 4 KB for each, is a leak; the odd object a plug-in makes once, or a
// cache it fills, is not.
#include <functional>

#include "NoteNames.h"
#include "ProcessUse.h"
#include "ValidateChecks.h"
#include "ValidateHostWindow.h"
#include "ValidateResources.h"

namespace {

std::string PerCall(long growth, int calls, const char* what, const char* call)
{
    char per[16];
    std::snprintf(per, sizeof per, "%.2f", static_cast<double>(growth) / calls);
    return std::string(per) + " " + what + " per " + call + " (" + std::to_string(growth) + " over " +
           std::to_string(calls) + ")";
}

// Memory a call may keep on average before it counts as a leak: a plug-in
// that keeps a few KB of each block or note runs out of memory in a long song.
constexpr double kLeakedBytesPerCall = 4096.0;

std::string MemoryPerCall(long long growth, int calls, const char* call)
{
    char text[96];
    std::snprintf(text, sizeof text, "%.1f KB of memory per %s (%.0f KB over %d)", growth / 1024.0 / calls, call,
                  growth / 1024.0, calls);
    return text;
}

}  // namespace

CheckResult CheckLeaks(const CheckContext& context)
{
    auto module = MakeModule(context);
    if (!module) return CheckFail(NoModuleMade(context));
    const int calls = 16 + 4 * context.strictness;
    constexpr int kWarmUp = 4;
    std::vector<double> block(2 * 256 + 64);
    bool noteOn = true;
    std::unique_ptr<ValidateHostWindow> host;
    struct Kind {
        const char* call;
        int count;
        std::function<void()> once;
    };
    std::vector<Kind> kinds = {
        {"render", calls, [&] { module->Render(block.data(), 256, 2); }},
        {"note block", calls,
         [&] {
             module->SendNotes({noteOn ? CodeForMidiNote(60) : kNoteOffCode}, {noteOn ? 100u : 0u});
             noteOn = !noteOn;
         }},
        {"save", calls, [&] { module->SaveState(); }},
    };
    std::string skipped;
    if (context.skipEditor) {
        skipped = "; no editor opened (--skip-editor)";
    } else if (module->HasEditorPage(0)) {
        host = std::make_unique<ValidateHostWindow>();
        if (host->Get() == nullptr) {
            skipped = std::string("; ") + ValidateHostWindow::kNoDisplay;
        } else {
            kinds.push_back({"editor opening", calls / 4, [&] {
                                 if (HWND editor = module->OpenEditor(0, host->Get())) {
                                     ValidateHostWindow::Pump();
                                     module->CloseEditor();
                                     DestroyWindow(editor);
                                 }
                                 ValidateHostWindow::Pump();
                             }});
        }
    }
    std::vector<std::string> leaks;
    std::string done;
    nlohmann::ordered_json figures = nlohmann::ordered_json::array();
    for (const Kind& kind : kinds) {
        for (int i = 0; i < kWarmUp; ++i) kind.once();
        const ValidateResources before = ValidateResources::Now();
        const ProcessUse memoryBefore = ProcessUse::Now();
        for (int i = 0; i < kind.count; ++i) kind.once();
        const ProcessUse memoryAfter = ProcessUse::Now();
        const ValidateResources after = ValidateResources::Now();
        const long long grown = memoryAfter.privateBytes - memoryBefore.privateBytes;
        if (static_cast<double>(grown) >= kLeakedBytesPerCall * kind.count) {
            leaks.push_back(MemoryPerCall(grown, kind.count, kind.call));
        }
        const auto judge = [&](long growth, const char* what) {
            if (2 * growth >= kind.count) leaks.push_back(PerCall(growth, kind.count, what, kind.call));
        };
        judge(after.handles - before.handles, "handles");
        judge(after.gdiObjects - before.gdiObjects, "GDI objects");
        judge(after.windows - before.windows, "windows");
        done += (done.empty() ? "" : ", ") + std::to_string(kind.count) + " " + kind.call + "s";
        figures.push_back({{"call", kind.call},
                           {"calls", kind.count},
                           {"handleGrowth", after.handles - before.handles},
                           {"gdiObjectGrowth", after.gdiObjects - before.gdiObjects},
                           {"windowGrowth", after.windows - before.windows},
                           {"memoryGrowthKb", static_cast<double>(grown / 1024)}});
    }
    const auto with = [&](CheckResult result) {
        result.Detail(done + ", after " + std::to_string(kWarmUp) + " of each to settle, counting handles, GDI objects, "
                      "windows and the process's private memory before and after each run" + skipped);
        result.Figures({{"calls", figures}});
        return result;
    };
    std::string reason = done + skipped;
    if (leaks.empty()) return with(CheckPass(reason + ": no handles, GDI objects, windows or memory grew with them"));
    std::string what = "leaks ";
    for (size_t i = 0; i < leaks.size(); ++i) what += (i == 0 ? "" : ", ") + leaks[i];
    if (context.strictness >= kLeftBehindFailsFrom) return with(CheckFail(what + "; " + reason));
    return with(CheckPass(reason + " (warning: " + what + ")"));
}
