// The state check, as a song keeps an instrument: saved bytes restored byte
// for byte into a fresh module that then sounds as the saver did; a state
// the user saved (--state) kept as given; and empty, random and cut-short
// states loaded, each followed by rendered blocks, without a fault.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include "ValidateBlocks.h"
#include "ValidateChecks.h"
#include "ValidateHeldNote.h"
#include "ValidateHostWindow.h"
#include "ValidatePageMoves.h"

namespace {

// Blocks rendered after each load: a plug-in that takes a bad state faults
// at its next render, not in Load.
constexpr int kBlocksAfterLoad = 8;

std::string Describe(const std::vector<uint8_t>& bytes) { return std::to_string(bytes.size()) + " bytes"; }

std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return "first difference at byte " + std::to_string(i);
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Loads bytes and renders after it; the words of what went wrong, or empty.
std::string LoadAndRender(ModuleSession& module, const std::vector<uint8_t>& bytes, const std::string& what)
{
    module.LoadState(bytes);
    module.SaveState();
    ValidateBlocks blocks(module);
    for (int i = 0; i < kBlocksAfterLoad; ++i) blocks.Render(256, 2);
    std::string fault;
    if (module.Fault(fault)) {
        return "after loading " + what + ", the next " + std::to_string(kBlocksAfterLoad) + " blocks faulted: " + fault;
    }
    const std::string problem = blocks.Problem();
    if (!problem.empty()) return "after loading " + what + ": " + problem;
    return "";
}

// A state its own page made: page 0 of a fresh module opened, its controls
// moved as a user moves them, closed, and the module saved. Empty when there
// was no page to open; moved counts the controls it moved.
std::vector<uint8_t> StateFromPage(const CheckContext& context, int& moved)
{
    moved = 0;
    auto module = MakeModule(context);
    if (!module || !module->HasEditorPage(0)) return {};
    ValidateHostWindow host;
    if (host.Get() == nullptr) return {};
    ShowWindow(host.Get(), SW_SHOWNOACTIVATE);
    HWND editor = module->OpenEditor(0, host.Get());
    if (editor == nullptr) return {};
    ShowWindow(editor, SW_SHOW);
    ValidateHostWindow::Pump();
    moved = ValidatePageMoves::MoveControls(editor);
    ValidateHostWindow::Pump();
    module->CloseEditor();
    DestroyWindow(editor);
    ValidateHostWindow::Pump();
    return module->SaveState();
}

}  // namespace

CheckResult CheckState(const CheckContext& context)
{
    std::vector<uint8_t> saved;
    std::vector<double> saverSound;
    {
        auto first = MakeModule(context);
        if (!first) return CheckFail(NoModuleMade(context));
        saved = first->SaveState();
        const std::vector<uint8_t> again = first->SaveState();
        if (again != saved) {
            return CheckFail("two saves of one module differ (" + Describe(saved) + ", then " + Describe(again) + "; " +
                             FirstDifference(saved, again) + ")");
        }
        ValidateBlocks blocks(*first);
        saverSound = RenderHeldNote(*first, blocks);
        // Too slow to render its note: no sound to compare, and the slowness is the fault.
        if (blocks.TooSlow()) return CheckFail(blocks.Problem());
    }
    std::string reason = saved.empty() ? "saves no state" : "saved " + Describe(saved) + ", restored byte for byte";
    auto fresh = MakeModule(context);
    if (!fresh) return CheckFail("no second module was made");
    fresh->LoadState(saved);
    const std::vector<uint8_t> restored = fresh->SaveState();
    if (restored != saved) {
        return CheckFail("saved " + Describe(saved) + "; a fresh module that loaded them saves " + Describe(restored) +
                         " that differ (" + FirstDifference(saved, restored) + ")");
    }
    // A song reloaded must sound as it was saved.
    {
        auto reloaded = MakeModule(context);
        if (!reloaded) return CheckFail("no third module was made");
        reloaded->LoadState(saved);
        ValidateBlocks blocks(*reloaded);
        const std::vector<double> sound = RenderHeldNote(*reloaded, blocks);
        if (blocks.TooSlow()) return CheckFail(blocks.Problem());
        const std::string difference = HeldNoteDifference(saverSound, sound, "the module that saved it");
        if (!difference.empty()) return CheckFail("a fresh module that loaded the saved state: " + difference);
        reason += ", and a fresh module that loaded it plays C-4 as the saver did";
    }

    std::string givenDetail;
    if (!context.statePath.empty()) {
        std::vector<uint8_t> given;
        if (!ReadFile(context.statePath, given)) return CheckFail("could not read the state file " + context.statePath);
        auto user = MakeModule(context);
        if (!user) return CheckFail("no module was made for the given state");
        user->LoadState(given);
        const std::vector<uint8_t> back = user->SaveState();
        if (back != given) {
            return CheckFail("the given state of " + Describe(given) + " comes back as " + Describe(back) +
                             (back == saved ? ", its defaults: it kept its own settings" : " (" + FirstDifference(given, back) + ")"));
        }
        ValidateBlocks blocks(*user);
        const std::vector<double> sound = RenderHeldNote(*user, blocks);
        const std::string difference = HeldNoteDifference(saverSound, sound, "the default state");
        reason += "; the given state of " + Describe(given) + " kept byte for byte, " +
                  (difference.empty() ? std::string("its C-4 as loud as the default's") : "its C-4 unlike the default's");
        givenDetail = "the given state's C-4 against the default's: " + (difference.empty() ? "within " +
                      std::to_string(static_cast<int>(kHeldNoteToleranceDb)) + " dB in every window" : difference);
    }

    if (const std::string wrong = LoadAndRender(*fresh, {}, "an empty state"); !wrong.empty()) return CheckFail(wrong);

    // Half random lengths, half the saved state with a few bytes changed,
    // which gets past a check of the length or a header; then the saved
    // state cut short at each of a few lengths.
    std::mt19937 random(context.seed);
    const int rounds = 2 * context.strictness;
    std::uniform_int_distribution<size_t> lengthOf(1, std::max<size_t>(64, 2 * saved.size()));
    std::uniform_int_distribution<int> byteOf(0, 255);
    for (int round = 0; round < rounds; ++round) {
        std::vector<uint8_t> bytes;
        std::string what;
        if (round % 2 == 0 || saved.empty()) {
            bytes.resize(lengthOf(random));
            for (auto& b : bytes) b = static_cast<uint8_t>(byteOf(random));
            what = "a random " + std::to_string(bytes.size()) + "-byte state";
        } else {
            bytes = saved;
            std::uniform_int_distribution<size_t> at(0, bytes.size() - 1);
            for (int k = 0; k < 3; ++k) bytes[at(random)] = static_cast<uint8_t>(byteOf(random));
            what = "the saved state with 3 bytes changed";
        }
        if (const std::string wrong = LoadAndRender(*fresh, bytes, what); !wrong.empty()) return CheckFail(wrong);
    }
    int cuts = 0;
    for (const size_t length : {size_t{1}, saved.size() / 2, saved.size() - 1}) {
        if (saved.empty() || length == 0 || length >= saved.size()) continue;
        const std::vector<uint8_t> cut(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(length));
        const std::string what = "the saved state cut to " + std::to_string(length) + " bytes";
        if (const std::string wrong = LoadAndRender(*fresh, cut, what); !wrong.empty()) return CheckFail(wrong);
        ++cuts;
    }
    // After all that, the good state still restores.
    fresh->LoadState(saved);
    const std::vector<uint8_t> recovered = fresh->SaveState();
    if (recovered != saved) {
        return CheckFail("after loading random states, loading the saved " + Describe(saved) + " gives back " +
                         Describe(recovered) + " (" + FirstDifference(saved, recovered) + ")");
    }
    // A state other than the defaults, which the instrument's own page makes
    // as its user does: a fresh module that loads it must save it back as it
    // was, or a song saved with the sound set up reloads with the defaults.
    // Last, since a page's leftovers may trouble the renders after it, which
    // the editor check judges.
    std::string pageDetail;
    bool pageState = false;
    if (!context.skipEditor) {
        int moved = 0;
        const std::vector<uint8_t> made = StateFromPage(context, moved);
        if (!made.empty() && made != saved) {
            auto loader = MakeModule(context);
            if (!loader) return CheckFail("no module was made for the state its page made");
            loader->LoadState(made);
            const std::vector<uint8_t> back = loader->SaveState();
            if (back != made) {
                return CheckFail("a state of " + Describe(made) + " made through its page (" + std::to_string(moved) +
                                 " controls moved) comes back from a fresh module as " + Describe(back) +
                                 (back == saved ? ", its defaults: it kept its own settings"
                                                : " (" + FirstDifference(made, back) + ")"));
            }
            pageState = true;
            pageDetail = "its page, " + std::to_string(moved) + " controls moved, made a state of " + Describe(made) +
                         " unlike its defaults, which a fresh module kept byte for byte";
        } else if (!made.empty() || moved > 0) {
            pageDetail = "its page, " + std::to_string(moved) + " controls moved, made no state other than its defaults";
        }
    }
    if (pageState) reason += "; a state its page made kept byte for byte";
    CheckResult result = CheckPass(reason + "; " + std::to_string(1 + rounds + cuts) + " bad states survived");
    result.Detail(givenDetail).Detail(pageDetail);
    result.Detail("empty, " + std::to_string(rounds) + " random and " + std::to_string(cuts) +
                  " cut-short states loaded, each followed by " + std::to_string(kBlocksAfterLoad) + " blocks");
    result.Figures({{"stateBytes", saved.size()},
                    {"randomStates", rounds},
                    {"cutShortStates", cuts},
                    {"blocksAfterEachLoad", kBlocksAfterLoad},
                    {"pageStateKept", pageState}});
    return result;
}
