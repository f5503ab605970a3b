// What the validator knows of an instrument before it judges it: the facts
// of the probe that qdxi list --details shows, gathered in a child process of
// their own (the probe makes the plug-in and a module, so foreign code runs),
// read back from that child's output with how far the probe got. The checks
// that the facts show cannot be made are skipped with the reason.
#pragma once

#include <string>

#include "InstrumentFacts.h"
#include "ValidateChecks.h"

class ValidateFacts {
public:
    using Step = InstrumentFacts::Step;

    // In the probe's child: probes entry, printing what is known before each
    // step, so a crash leaves the facts up to it behind.
    // Without openPages the pages are counted but not opened.
    static void ProbeAndPrint(const HostSession& session, const CatalogueEntry& entry, bool openPages);
    // In the parent: the facts a probe child printed; probe is how it ended.
    static ValidateFacts FromChildOutput(const CatalogueEntry& entry, const std::string& output, CheckResult probe);

    const InstrumentFacts& Facts() const { return facts_; }
    // The step finished: the facts it gathers are known.
    bool Reached(Step step) const { return reached_ > step; }
    bool Finished() const { return probe_.status == CheckStatus::kPass; }
    // How the probe ended early, and in which step; empty when it finished.
    std::string ProbeFailure() const;
    // The plug-in was made and asked for its interfaces.
    bool InterfacesKnown() const;
    bool RefusedHostSite() const;
    bool PagesKnown() const { return Reached(Step::kPages) && facts_.moduleMade; }
    bool StateBytesKnown() const { return Reached(Step::kState) && facts_.moduleMade; }

    // The facts line: the DLL, its version, the paths and interfaces offered.
    std::string Text() const;
    // The first check: a DirectShow filter without the instrument interfaces fails it.
    CheckResult JudgeInstrument() const;
    // Why a check of notes, of the host site, or of the saved state cannot be
    // made; empty when it can.
    std::string WhyNoNotes() const;
    std::string WhyNoHostSite() const;
    std::string WhyNoState() const;

private:
    // Why an interface question has no answer: the probe's end or the plug-in's failure.
    std::string UnknownText() const;

    InstrumentFacts facts_;
    Step reached_ = Step::kRegistry;  // the last step begun
    bool anyStep_ = false;            // the child said at least one step
    CheckResult probe_ = CheckFail("");
};

inline constexpr char kNotInstrumentText[] =
    "not a DXi instrument: a DirectShow filter without the instrument interfaces";
inline constexpr char kNoEventSinkText[] = "no event sink: the adapter can pass it no host site and no notes";
