/*
 * Saves the state of a fresh instrument module to a file, or loads a file into one and tells
 * whether it took. AddStateCommand only describes the subcommands; parsing fills a StateCommand
 * and leaves a closure in run for the caller to start. Run settles options, paths and the input
 * file before it makes a module, and RunModule then does the work on it. A load is judged by
 * comparing the states saved before and after it, and a render follows only if that judgement is
 * kExitDone.
 */
#include <algorithm>
#include <cstdio>
#include <memory>

#include "Commands.h"
#include "HostSession.h"
#include "InstrumentModule.h"
#include "InputFile.h"
#include "ModuleSession.h"
#include "OptionChecks.h"
#include "OutputFile.h"
#include "PathGuard.h"
#include "RenderCommandLine.h"
#include "RenderJob.h"
#include "WideText.h"

int RenderAndReport(ModuleSession& module, const CatalogueEntry& instrument, const RenderOptions& options);
void ReportKeptGraphs(const HostSession& session);

namespace {

// States of real instruments are KB, sample sets a few MB; the adapter hands
// a state over one byte per call.
constexpr uint64_t kStateFileLimit = 16ull << 20;

// What a load did, as the instrument shows it: its state read back through
// the save slot, against what it saved before the load.
int ReportLoad(const std::vector<uint8_t>& given, const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
               const std::string& name)
{
    const std::string count = std::to_string(given.size()) + " byte" + (given.size() == 1 ? "" : "s");
    // Nothing saved on either side leaves nothing to compare, so this is settled before the
    // comparisons below.
    if (after.empty() && before.empty()) {
        return Fail(1, "\"" + name + "\" keeps no state (it saves nothing), so it cannot take the " + count + " given");
    }
    // A saved state may end in the zeros of its memory block: the same state.
    const bool paddedBefore = given.size() >= before.size() && std::equal(before.begin(), before.end(), given.begin()) &&
                              std::all_of(given.begin() + static_cast<std::ptrdiff_t>(before.size()), given.end(),
                                          [](uint8_t b) { return b == 0; });
    // With 01 02 saved before, a given 01 02 00 00 counts as the same state and 01 02 00 05 does
    // not. The size test keeps std::equal from reading past a shorter given. This case must come
    // before the next one: handing over what is already there also leaves after equal to before,
    // and would be reported as a refusal.
    if (paddedBefore) {
        std::printf("handed %s of state to \"%s\"; they are what it saves already, so whether it took them cannot be told\n",
                    count.c_str(), name.c_str());
        return 0;
    }
    if (after == before) {
        return Fail(1, "\"" + name + "\" refused the " + count + " of state: after the load it saves exactly what it saved " +
                           "before, so it kept its own settings (is the file a state of this instrument?)");
    }
    // A state given with zero padding but saved back without it gets the second wording: it
    // differs from before, yet is not byte for byte what was given.
    std::printf("loaded %s of state into \"%s\": it now saves %u bytes%s\n", count.c_str(), name.c_str(),
                static_cast<unsigned>(after.size()), after == given ? ", the very bytes given" : ", not its state of before");
    return 0;
}

// The settings and the work of one save or load. The parser writes straight into these fields, so
// the object must stay at one address from registration until Run.
struct StateCommand {
    bool save = false;
    std::string instrument;
    std::string file;
    bool render = false;
    RenderOptions options;
    // Null for save. It holds a reference to options, so it is declared after it and destroyed
    // first.
    std::unique_ptr<RenderCommandLine> line;

    int Run()
    {
        std::string error;
        if (!render && line != nullptr && line->AnyGiven()) return Fail(kExitUsage, "render options go with --render");
        // Only load has a --render flag, and load sets line, so line is not null here.
        if (render && !line->Check(error)) return Fail(kExitUsage, error);
        PathGuard paths;
        if (save) {
            paths.Output("the state", file);
        } else {
            paths.Input("state", file);
            // The render's paths join the state file's, so one Check sees them together.
            if (render) options.AddPaths(paths);
        }
        if (!paths.Check(error)) return Fail(kExitUsage, error);
        std::vector<uint8_t> bytes;
        // Read before the session exists: a missing file, or one over 16 MB, ends the command with
        // no instrument made.
        if (!save && !InputFile::Read(file, kStateFileLimit, "a state file", bytes, error)) return Fail(kExitFailed, error);

        HostSession session;
        CatalogueEntry found;
        void* module = nullptr;
        if (const int status = MakeInstrumentModule(session, instrument, paths, found, module, error); status != kExitDone) {
            return Fail(status, error);
        }
        // The module ends before a render's last line, which tells what the
        // adapter kept of it.
        const int status = RunModule(ModuleSession(module, &session), found, bytes);
        // The temporary ModuleSession was destroyed at the end of the statement above, while
        // session, declared earlier, still lives.
        if (render && status == kExitDone) ReportKeptGraphs(session);
        return status;
    }

    // Works on the caller's temporary without taking it over. bytes brings in the file's content
    // for a load, and is filled from the instrument for a save.
    int RunModule(ModuleSession&& running, const CatalogueEntry& found, std::vector<uint8_t>& bytes)
    {
        std::string error;
        std::string fault;
        if (save) {
            bytes = running.SaveState();
            // Asked before the file is opened, so a faulted save leaves an older state file as it
            // was.
            if (running.Fault(fault)) {
                return Fail(kExitFailed, "the instrument faulted and the adapter contained it (" + fault + "); no state was saved");
            }
            if (!OutputFile::WriteAll(file, bytes, error)) return Fail(kExitFailed, error);
            std::printf("saved %u bytes of \"%s\" state to %s\n", static_cast<unsigned>(bytes.size()), WideText::AnsiToUtf8(found.description).c_str(),
                        file.c_str());
            return kExitDone;
        }
        // A host learns whether the load took only by reading the state back:
        // the saved bytes may carry padding, so they are compared with what the
        // instrument saved before, not with the bytes given alone.
        const std::vector<uint8_t> before = running.SaveState();
        running.LoadState(bytes);
        const std::vector<uint8_t> after = running.SaveState();
        // Comes before ReportLoad, so that states read from a faulted instrument are not compared.
        if (running.Fault(fault)) return Fail(kExitFailed, "the instrument faulted and the adapter contained it (" + fault + ")");
        const int loaded = ReportLoad(bytes, before, after, WideText::AnsiToUtf8(found.description));
        if (loaded != kExitDone || !render) return loaded;
        return RenderAndReport(running, found, options);
    }
};

}  // namespace

void AddStateCommand(CLI::App& app, CommandRun& run)
{
    auto* command = app.add_subcommand("state", "save an instrument's state to a file, or load one into it");
    // Exactly one of save and load has to be named.
    command->require_subcommand(1);
    const char* kInstrument = "a CLSID text or a unique prefix of a description";
    {
        auto* save = command->add_subcommand("save", "save the state a fresh module of the instrument has");
        // The parser writes into this object after this function has returned. The callback's copy
        // of the pointer keeps it alive until then, and the copy inside run keeps it for the work
        // itself.
        auto state = std::make_shared<StateCommand>();
        state->save = true;
        save->add_option("INSTRUMENT", state->instrument, kInstrument)->required()->transform(OptionChecks::InAnsi());
        save->add_option("FILE", state->file, "the state file to write")->required()->check(OptionChecks::OutputName());
        save->callback([&run, state] { run = [state] { return state->Run(); }; });
    }
    {
        auto* load = command->add_subcommand("load", "load a state into a fresh module, say whether it took it, and render with it");
        auto state = std::make_shared<StateCommand>();
        load->add_option("INSTRUMENT", state->instrument, kInstrument)->required()->transform(OptionChecks::InAnsi());
        load->add_option("FILE", state->file, "the state file to read")->required();
        load->add_flag("--render", state->render, "then render with it, by the render options below");
        // The options belong to load whether or not --render is given; Run refuses them without
        // it.
        state->line = std::make_unique<RenderCommandLine>(*load, state->options);
        load->callback([&run, state] { run = [state] { return state->Run(); }; });
    }
}
