#include <algorithm>
#include <cstdio>

#include "Commands.h"
#include "HostSession.h"
#include "InputFile.h"
#include "ModuleSession.h"
#include "OutputFile.h"
#include "PathGuard.h"
#include "RenderJob.h"

int RenderAndReport(ModuleSession& module, const CatalogueEntry& instrument, const RenderOptions& options);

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
    if (after.empty() && before.empty()) {
        return Fail(1, "\"" + name + "\" keeps no state (it saves nothing), so it cannot take the " + count + " given");
    }
    // A saved state may end in the zeros of its memory block: the same state.
    const bool paddedBefore = given.size() >= before.size() && std::equal(before.begin(), before.end(), given.begin()) &&
                              std::all_of(given.begin() + static_cast<std::ptrdiff_t>(before.size()), given.end(),
                                          [](uint8_t b) { return b == 0; });
    if (paddedBefore) {
        std::printf("handed %s of state to \"%s\"; they are what it saves already, so whether it took them cannot be told\n",
                    count.c_str(), name.c_str());
        return 0;
    }
    if (after == before) {
        return Fail(1, "\"" + name + "\" refused the " + count + " of state: after the load it saves exactly what it saved " +
                           "before, so it kept its own settings (is the file a state of this instrument?)");
    }
    std::printf("loaded %s of state into \"%s\": it now saves %u bytes%s\n", count.c_str(), name.c_str(),
                static_cast<unsigned>(after.size()), after == given ? ", the very bytes given" : ", not its state of before");
    return 0;
}

}  // namespace

int RunState(const Args& args)
{
    if (args.size() < 3 || (args[0] != "save" && args[0] != "load")) {
        return Fail(2, "use: state save INSTRUMENT FILE, or state load INSTRUMENT FILE [--render ...]");
    }
    const bool save = args[0] == "save";
    RenderOptions options;
    bool render = false;
    std::string error;
    if (!save && args.size() > 3) {
        if (args[3] != "--render") return Fail(2, "state load takes --render and render options after FILE");
        render = true;
        if (!ParseRenderOptions(Args(args.begin() + 4, args.end()), options, error)) return Fail(2, error);
    } else if (save && args.size() > 3) {
        return Fail(2, "state save takes INSTRUMENT FILE only");
    }

    PathGuard paths;
    if (save) {
        paths.Output("the state", args[2]);
    } else {
        paths.Input("state", args[2]);
        if (render) options.AddPaths(paths);
    }
    if (!paths.Check(error)) return Fail(2, error);
    std::vector<uint8_t> bytes;
    if (!save && !InputFile::Read(args[2], kStateFileLimit, "a state file", bytes, error)) return Fail(1, error);

    HostSession session;
    CatalogueEntry instrument;
    if (!session.Open(error) || !session.Find(args[1], instrument, error)) return Fail(1, error);
    void* module = session.CreateModule(instrument.clsid);
    if (module == nullptr) return Fail(1, "the adapter could not make a module for \"" + instrument.description + "\"");
    ModuleSession running(module, &session);

    std::string fault;
    if (save) {
        bytes = running.SaveState();
        if (running.Fault(fault)) return Fail(1, "the instrument faulted and the adapter contained it (" + fault + "); no state was saved");
        if (!OutputFile::WriteAll(args[2], bytes, error)) return Fail(1, error);
        std::printf("saved %u bytes of \"%s\" state to %s\n", static_cast<unsigned>(bytes.size()),
                    instrument.description.c_str(), args[2].c_str());
        return 0;
    }
    // A host learns whether the load took only by reading the state back:
    // the saved bytes may carry padding, so they are compared with what the
    // instrument saved before, not with the bytes given alone.
    const std::vector<uint8_t> before = running.SaveState();
    running.LoadState(bytes);
    const std::vector<uint8_t> after = running.SaveState();
    if (running.Fault(fault)) return Fail(1, "the instrument faulted and the adapter contained it (" + fault + ")");
    const int loaded = ReportLoad(bytes, before, after, instrument.description);
    if (loaded != 0 || !render) return loaded;
    return RenderAndReport(running, instrument, options);
}
