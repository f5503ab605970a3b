/*
 * Runs the render command: it checks the options, makes the instrument's module, renders to a file
 * and prints a summary. AddRenderCommand binds the options to a shared RenderCommand, whose Run
 * does the work after parsing. RenderAndReport and ReportKeptGraphs stand outside the unnamed
 * namespace so that other commands can call them; the second makes sense only once the module has
 * ended.
 */
#include <cstdio>
#include <memory>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "HostSession.h"
#include "InstrumentModule.h"
#include "Interruption.h"
#include "ModuleSession.h"
#include "OptionChecks.h"
#include "PathGuard.h"
#include "RenderCommandLine.h"
#include "RenderJob.h"
#include "WideText.h"

// Shared by render and state load: renders and reports.
int RenderAndReport(ModuleSession& module, const CatalogueEntry& instrument, const RenderOptions& options)
{
    // Ctrl-C stops the render between blocks; it then says how far it got.
    const Interruption::Held held;
    RenderResult result;
    std::string error;
    // On failure only the error is printed, and its status is passed back for the caller to return
    // as it is.
    if (const int status = RunRenderJob(module, options, result, error); status != kExitDone) return Fail(status, error);
    const std::string name = WideText::AnsiToUtf8(instrument.description);
    // Dividing by a double keeps the fraction: 66150 frames print as 1.50 s.
    std::printf("rendered %.2f s of \"%s\" to %s (%s, 44100 Hz stereo)\n", result.frames / 44100.0, name.c_str(),
                options.out.c_str(), WavWriter::Name(options.Format()));
    std::printf("%s; peak %.1f dBFS, RMS %.1f dBFS\n", result.summary.c_str(), ToDecibels(result.peak),
                ToDecibels(result.rms));
    for (const auto& notice : result.notices) std::printf("%s\n", notice.c_str());
    if (options.verbose) {
        std::printf("instrument %s; %lld frames in %lld blocks of at most %d, cut where notes fall; peak %.4f, RMS %.4f of full scale\n",
                    instrument.clsid.c_str(), result.frames, result.blocks, options.blockFrames, result.peak, result.rms);
        for (const auto& detail : result.details) std::printf("%s\n", detail.c_str());
    }
    if (!options.waveform.empty()) std::printf("saved the waveform to %s\n", options.waveform.c_str());
    return kExitDone;
}

// After the render's module ended: a graph its plug-in would not leave, which
// the adapter keeps, said after the summary.
void ReportKeptGraphs(const HostSession& session)
{
    const std::string kept = session.KeptGraphs();
    if (!kept.empty()) std::printf("when the module ended, the adapter %s; a host keeps it until it quits\n", kept.c_str());
}

namespace {

// Everything one render needs between parsing and running. line is declared after options, which
// it is built on, and so is destroyed before it.
struct RenderCommand {
    std::string instrument;
    RenderOptions options;
    std::unique_ptr<RenderCommandLine> line;

    int Run()
    {
        std::string error;
        // Faults in the options end the command as bad usage before a session is opened.
        if (!line->Check(error)) return Fail(kExitUsage, error);
        PathGuard paths;
        // The paths must be collected before MakeInstrumentModule, which checks them ahead of
        // making the module.
        options.AddPaths(paths);

        HostSession session;
        CatalogueEntry found;
        void* module = nullptr;
        if (const int status = MakeInstrumentModule(session, instrument, paths, found, module, error); status != kExitDone) {
            return Fail(status, error);
        }
        int status = kExitDone;
        {
            // The inner block ends the module before the session is asked about kept graphs.
            // Without it, running would live until the return and the question would come too
            // early.
            ModuleSession running(module, &session);
            status = RenderAndReport(running, found, options);
        }
        // Asked only after a finished render, so a failed one ends with its error message.
        if (status == kExitDone) ReportKeptGraphs(session);
        return status;
    }
};

}  // namespace

void AddRenderCommand(CLI::App& app, CommandRun& run)
{
    auto* command = app.add_subcommand("render", "play steps or a MIDI file on an instrument into a WAV file");
    auto state = std::make_shared<RenderCommand>();
    command->add_option("INSTRUMENT", state->instrument, "a CLSID text or a unique prefix of a description")
        ->required()
        ->transform(OptionChecks::InAnsi());
    // Built on the options inside the shared state, not on a local copy, so the parsed values are
    // the ones Run reads. The stored lambda keeps that state alive.
    state->line = std::make_unique<RenderCommandLine>(*command, state->options);
    command->callback([&run, state] { run = [state] { return state->Run(); }; });
}
