#include <cstdio>

#include "Commands.h"
#include "HostSession.h"
#include "ModuleSession.h"
#include "PathGuard.h"
#include "RenderJob.h"

// Shared by render and state load: renders and reports.
int RenderAndReport(ModuleSession& module, const CatalogueEntry& instrument, const RenderOptions& options)
{
    RenderResult result;
    std::string error;
    if (!RunRenderJob(module, options, result, error)) return Fail(1, error);
    std::printf("rendered %.2f s (%lld frames, blocks of %d) of \"%s\" %s to %s, %s\n", result.frames / 44100.0,
                result.frames, options.blockFrames, instrument.description.c_str(), instrument.clsid.c_str(),
                options.out.c_str(), options.floatSamples ? "32-bit float" : "16-bit PCM");
    std::printf("peak %.4f (%.1f dBFS), RMS %.4f (%.1f dBFS)\n", result.peak, ToDecibels(result.peak), result.rms,
                ToDecibels(result.rms));
    for (const auto& notice : result.notices) std::printf("%s\n", notice.c_str());
    if (!options.waveform.empty()) std::printf("saved the waveform to %s\n", options.waveform.c_str());
    return 0;
}

int RunRender(const Args& args)
{
    if (args.empty()) return Fail(2, "render needs an INSTRUMENT");
    RenderOptions options;
    std::string error;
    if (!ParseRenderOptions(Args(args.begin() + 1, args.end()), options, error)) return Fail(2, error);
    PathGuard paths;
    options.AddPaths(paths);
    if (!paths.Check(error)) return Fail(2, error);

    HostSession session;
    CatalogueEntry instrument;
    if (!session.Open(error) || !session.Find(args[0], instrument, error)) return Fail(1, error);
    void* module = session.CreateModule(instrument.clsid);
    if (module == nullptr) return Fail(1, "the adapter could not make a module for \"" + instrument.description + "\"");
    ModuleSession running(module, &session);
    return RenderAndReport(running, instrument, options);
}
