#include <cstdio>
#include <fstream>
#include <iterator>

#include "Commands.h"
#include "HostSession.h"
#include "ModuleSession.h"
#include "RenderJob.h"

int RenderAndReport(ModuleSession& module, const CatalogueEntry& instrument, const RenderOptions& options);

namespace {

bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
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

    std::vector<uint8_t> bytes;
    if (!save && !ReadFile(args[2], bytes)) return Fail(1, "cannot read " + args[2]);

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
        if (!WriteFile(args[2], bytes)) return Fail(1, "cannot write " + args[2]);
        std::printf("saved %u bytes of \"%s\" state to %s\n", static_cast<unsigned>(bytes.size()),
                    instrument.description.c_str(), args[2].c_str());
        return 0;
    }
    running.LoadState(bytes);
    if (running.Fault(fault)) return Fail(1, "the instrument faulted and the adapter contained it (" + fault + ")");
    std::printf("loaded %u bytes of state into \"%s\"\n", static_cast<unsigned>(bytes.size()),
                instrument.description.c_str());
    return render ? RenderAndReport(running, instrument, options) : 0;
}
