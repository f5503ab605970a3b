// The editor check: each property page opened and closed in a host window,
// more than once, its size reported, and blocks rendered after each close,
// as a host plays on once the user shut the editor.
#include "ValidateBlocks.h"
#include "ValidateChecks.h"
#include "ValidateHostWindow.h"

namespace {
// Pages past this index are not asked for; no instrument has that many.
constexpr uint32_t kMaxPages = 8;
// At 256 frames a block this is 1024 frames rendered after each close.
constexpr int kBlocksAfterClose = 4;
}  // namespace

CheckResult CheckEditor(const CheckContext& context)
{
    if (context.skipEditor) return CheckSkip("--skip-editor: no property page opened");
    auto module = MakeModule(context);
    if (!module) return CheckFail(NoModuleMade(context));
    // Below strictness 5 only page 0 is asked for. From 5 on each index up to the limit is tried,
    // without stopping at a gap, so pages 0 and 2 are both found when 1 is missing.
    const uint32_t asked = context.strictness >= 5 ? kMaxPages : 1;
    std::vector<uint32_t> pages;
    for (uint32_t i = 0; i < asked; ++i) {
        if (module->HasEditorPage(i)) pages.push_back(i);
    }
    if (pages.empty()) return CheckSkip("no property page");
    ValidateHostWindow host;
    if (host.Get() == nullptr) return CheckSkip(ValidateHostWindow::kNoDisplay);
    ShowWindow(host.Get(), SW_SHOWNOACTIVATE);

    // Strictness 4 gives 2 openings, 5 gives 4, 9 gives 6, and 10 or more gives 50. It is never
    // below 2, because the size comparison needs a second opening.
    const int cycles = context.strictness >= 10 ? 50 : context.strictness >= 5 ? 2 + context.strictness / 2 : 2;
    ValidateBlocks blocks(*module);
    std::string reason;
    nlohmann::ordered_json pageFigures = nlohmann::ordered_json::array();
    for (const uint32_t page : pages) {
        const std::string name = "page " + std::to_string(page);
        SIZE first = {};
        for (int cycle = 0; cycle < cycles; ++cycle) {
            const std::string when = cycle == 0 ? "" : " the " + std::to_string(cycle + 1) + ". time";
            HWND editor = module->OpenEditor(page, host.Get());
            if (editor == nullptr) return CheckFail(name + " did not open" + when);
            RECT r = {};
            // The size and the parent are read while the window exists, but judged only after the
            // close and the blocks, so that a bad page is still closed before the check returns.
            GetWindowRect(editor, &r);
            const SIZE size = {r.right - r.left, r.bottom - r.top};
            const bool child = IsChild(host.Get(), editor) != FALSE;
            ShowWindow(editor, SW_SHOW);
            ValidateHostWindow::Pump();
            // The module lets go of its editor before the window is destroyed; the pump that
            // follows dispatches what both steps left queued.
            module->CloseEditor();
            DestroyWindow(editor);
            ValidateHostWindow::Pump();
            for (int b = 0; b < kBlocksAfterClose; ++b) blocks.Render(256, 2);
            std::string fault;
            // A fault is asked for first, so it is reported ahead of a bad block or a wrong
            // window, which may only be its consequences.
            if (module->Fault(fault)) {
                return CheckFail("the render after " + name + " closed" + when + " faulted: " + fault);
            }
            if (!blocks.Problem().empty()) return CheckFail(blocks.Problem() + " after " + name + " closed" + when);
            if (!child) return CheckFail(name + " opened outside the host's window" + when);
            if (size.cx <= 0 || size.cy <= 0) return CheckFail(name + " opened with no size" + when);
            // The first opening sets the size that later ones must match exactly: 400 x 300
            // followed by 400 x 320 fails.
            if (cycle == 0) {
                first = size;
            } else if (size.cx != first.cx || size.cy != first.cy) {
                return CheckFail(name + " changed its size from " + std::to_string(first.cx) + " x " +
                                 std::to_string(first.cy) + " to " + std::to_string(size.cx) + " x " +
                                 std::to_string(size.cy) + when);
            }
        }
        reason += (reason.empty() ? "" : "; ") + name + ": " + std::to_string(first.cx) + " x " +
                  std::to_string(first.cy) + ", opened and closed " + std::to_string(cycles) + " times, rendering after each close";
        pageFigures.push_back({{"page", page}, {"width", first.cx}, {"height", first.cy}, {"openings", cycles},
                         {"blocksAfterEachClose", kBlocksAfterClose}});
    }
    CheckResult result = CheckPass(reason);
    result.Figures({{"pages", pageFigures}});
    return result;
}
