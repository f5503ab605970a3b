// qdxi isolate: where the user wants an instrument to run, in the host's
// process, in one of its own, or in the process of a named group, as the
// adapter reads it when it makes a module.
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "HostSession.h"
#include "IsolationSetting.h"

namespace {

using Value = IsolationSetting::Value;

// Any word but on and off, "default" among them, gives kUnset. The option checks below keep other
// words from getting this far.
Value ValueOf(const std::string& mode)
{
    return mode == "on" ? Value::kOn : mode == "off" ? Value::kOff : Value::kUnset;
}

// on, off and default are the words; any other mode names a group.
bool NamesAGroup(const std::string& mode)
{
    return mode != "on" && mode != "off" && mode != "default";
}

struct IsolateOptions {
    std::string instrument;
    std::string mode;
    std::string all;  // --all on|off|default; empty when not given
};

int RunIsolate(const IsolateOptions& o)
{
    std::string error;
    if (!o.all.empty()) {
        if (!o.instrument.empty()) return Fail(kExitUsage, "isolate --all takes no INSTRUMENT");
        if (!IsolationSetting::SetDefault(ValueOf(o.all), error)) return Fail(kExitFailed, error);
        const char* how = o.all == "on"    ? "in a process of their own"
                          : o.all == "off" ? "in the host's process"
                                           : "as the adapter's own default does (in the host's process)";
        std::printf("instruments without a setting of their own now run %s\n", how);
        return kExitDone;
    }
    if (o.instrument.empty() || o.mode.empty()) {
        return Fail(kExitUsage, "isolate takes INSTRUMENT and on, off, default or a group's name, or --all on|off|default");
    }
    const bool group = NamesAGroup(o.mode);
    if (group && !IsolationSetting::GroupNameFault(o.mode).empty()) {
        return Fail(kExitUsage, "isolate: " + IsolationSetting::GroupNameFault(o.mode));
    }
    HostSession session;
    if (!session.Open(error)) return Fail(kExitFailed, error);
    CatalogueEntry instrument;
    if (!session.Find(o.instrument, instrument, error)) return Fail(kExitFailed, error);
    const bool written = group ? IsolationSetting::SetOwnGroup(instrument.clsid, o.mode, error)
                               : IsolationSetting::SetOwn(instrument.clsid, ValueOf(o.mode), error);
    if (!written) return Fail(kExitFailed, error);
    // default: what the adapter learned of it goes too, so it runs as the default says.
    if (o.mode == "default" && !IsolationSetting::ForgetLearned(instrument.clsid, error)) return Fail(kExitFailed, error);
    std::printf("\"%s\" %s now runs %s\n", instrument.description.c_str(), instrument.clsid.c_str(),
                IsolationSetting::Describe(instrument.clsid).c_str());
    return kExitDone;
}

}  // namespace

void AddIsolateCommand(CLI::App& app, CommandRun& run)
{
    auto* command = app.add_subcommand(
        "isolate",
        "have an instrument run in a process of its own (on), in the host's (off), in a group's (GROUP), or as the "
        "default says");
    auto options = std::make_shared<IsolateOptions>();
    command->add_option("INSTRUMENT", options->instrument, "the instrument whose setting changes");
    command->add_option("MODE", options->mode,
                        "on, off, default (its own setting, and what the adapter learned of it, removed), or the name "
                        "of a group whose instruments share one process");
    command->add_option("--all", options->all,
                        "on or off: the default for every instrument without a setting of its own (which still wins); "
                        "default removes it")
        ->check(CLI::IsMember({"on", "off", "default"}));
    command->callback([&run, options] { run = [options] { return RunIsolate(*options); }; });
}
