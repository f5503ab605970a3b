/*
 * Carries the probe's facts from a child process to its parent as tagged text lines, then turns
 * them into a description, a verdict and reasons for skipping checks. In the child, the probe
 * calls back with the facts so far and the step about to begin, and the whole account is printed
 * and flushed each time. In the parent, each step line starts the facts afresh and the lines after
 * it fill them in. The later questions rest on how far the steps got, since a fact from an
 * unfinished step still holds only its default.
 */
#include "ValidateFacts.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "IsolationSetting.h"
#include "ValidateRunner.h"

namespace {

using Step = InstrumentFacts::Step;

// The facts travel as one "@qdxi-fact KEY VALUE" line each; a "step" line
// starts every account, and the last complete account wins.
void Say(const char* key, const std::string& value)
{
    // A line break inside a value would end the fact early, and the remainder would reach the
    // parent as a line without the tag and be dropped.
    std::string line = value;
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    std::printf("%s%s %s\n", kFactTag, key, line.c_str());
}

// The explicit std::string matters: a bare string literal converts to bool in preference to
// std::string, so this overload would call itself without end.
void Say(const char* key, bool value) { Say(key, std::string(value ? "1" : "0")); }

// Handed to the probe as its callback. It repeats every fact on each call, because the parent
// discards the earlier account when it meets the next step line.
void SayAll(const InstrumentFacts& f, Step next)
{
    Say("step", std::to_string(static_cast<int>(next)));
    Say("registered", f.registered);
    Say("server", f.server);
    Say("found", f.serverFound);
    Say("threading", f.threadingModel);
    Say("version", f.version.present);
    Say("file-version", f.version.fileVersion);
    Say("product", f.version.productName);
    Say("company", f.version.company);
    // The HRESULT travels as an unsigned decimal: E_FAIL, 0x80004005, is sent as 2147500037, and
    // the parent casts it back to the same negative value.
    Say("created", std::to_string(static_cast<unsigned long>(f.created)));
    Say("load-error", std::to_string(f.loadError));
    Say("direct", f.directRender);
    Say("sink", f.eventSink);
    Say("persistent", f.persistent);
    Say("module", f.moduleMade);
    for (const auto& box : f.boxes) Say("box", box);
    for (const auto& p : f.pages) {
        Say("page", std::to_string(p.index) + " " + std::to_string(p.width) + " " + std::to_string(p.height));
    }
    Say("state-bytes", std::to_string(f.stateBytes));
    Say("fault", f.fault);
    for (const auto& change : f.floatingPoint) Say("fp", change);
    Say("kept", f.keptGraphs);
    // Output to a pipe is buffered, so without the flush a crash in the coming step would take
    // this account with it.
    std::fflush(stdout);
}

// Text that does not start with a number gives 0. The unsigned conversion is needed for failed
// HRESULTs, which exceed the range of a signed long on Windows.
unsigned long Number(const std::string& text) { return std::strtoul(text.c_str(), nullptr, 10); }

// One fact into f; unknown keys are ignored, so the two sides may grow apart.
void Take(InstrumentFacts& f, const std::string& key, const std::string& value)
{
    const bool yes = value == "1";
    if (key == "registered") f.registered = yes;
    else if (key == "server") f.server = value;
    else if (key == "found") f.serverFound = value;
    else if (key == "threading") f.threadingModel = value;
    else if (key == "version") f.version.present = yes;
    else if (key == "file-version") f.version.fileVersion = value;
    else if (key == "product") f.version.productName = value;
    else if (key == "company") f.version.company = value;
    else if (key == "created") f.created = static_cast<HRESULT>(Number(value));
    else if (key == "load-error") f.loadError = Number(value);
    else if (key == "direct") f.directRender = yes;
    else if (key == "sink") f.eventSink = yes;
    else if (key == "persistent") f.persistent = yes;
    else if (key == "module") f.moduleMade = yes;
    else if (key == "box") f.boxes.push_back(value);
    else if (key == "state-bytes") f.stateBytes = Number(value);
    else if (key == "fault") f.fault = value;
    else if (key == "fp") f.floatingPoint.push_back(value);
    else if (key == "kept") f.keptGraphs = value;
    else if (key == "page") {
        // The three numbers are index, width and height in the order SayAll prints them; a line
        // with fewer is dropped whole.
        InstrumentFacts::Page page = {};
        std::istringstream words(value);
        words >> page.index >> page.width >> page.height;
        if (words) f.pages.push_back(page);
    }
}

std::string Hex(HRESULT hr)
{
    // The text needs 11 bytes: the prefix, eight digits and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

std::string PagesText(const std::vector<InstrumentFacts::Page>& pages)
{
    if (pages.empty()) return "no property page";
    std::string text = std::to_string(pages.size()) + (pages.size() == 1 ? " property page: " : " property pages: ");
    for (size_t i = 0; i < pages.size(); ++i) {
        const auto& p = pages[i];
        text += (i == 0 ? "" : ", ") + std::string("page ") + std::to_string(p.index) + " " +
                (p.width > 0 && p.height > 0 ? std::to_string(p.width) + " x " + std::to_string(p.height)
                                             : std::string("did not open"));
    }
    return text;
}

}  // namespace

void ValidateFacts::ProbeAndPrint(const HostSession& session, const CatalogueEntry& entry, bool openPages)
{
    InstrumentFacts::Probe(session, entry, SayAll, openPages);
}

ValidateFacts ValidateFacts::FromChildOutput(const CatalogueEntry& entry, const std::string& output, CheckResult probe)
{
    ValidateFacts facts;
    facts.probe_ = std::move(probe);
    const size_t tagLength = std::char_traits<char>::length(kFactTag);
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // A child writing in text mode ends its lines with CR LF. A CR left in place would turn
        // "1" into "1\r", and every yes would be read as no.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, tagLength, kFactTag) != 0) continue;
        const std::string rest = line.substr(tagLength);
        const size_t space = rest.find(' ');
        // Without a space, find gives npos and the whole rest becomes the key, with an empty
        // value.
        const std::string key = rest.substr(0, space);
        const std::string value = space == std::string::npos ? "" : rest.substr(space + 1);
        if (key == "step") {
            const unsigned long step = Number(value);
            // The range is checked before the cast, so that reached_ only ever holds a real step.
            if (step > static_cast<unsigned long>(Step::kDone)) continue;
            // Boxes, pages and floating-point changes are appended as they are read. Without this
            // reset, one box told in three accounts would be listed three times.
            facts.facts_ = InstrumentFacts();
            facts.reached_ = static_cast<Step>(step);
            facts.anyStep_ = true;
        } else {
            Take(facts.facts_, key, value);
        }
    }
    // These two are not printed by the child. They are set after the loop because each step line
    // wipes the facts.
    facts.facts_.description = entry.description;
    facts.facts_.clsid = entry.clsid;
    return facts;
}

// Puts together how the child ended and the step it had begun, or the bare ending when no step
// line was read.
std::string ValidateFacts::ProbeFailure() const
{
    if (Finished()) return "";
    std::string text = "the probe " + (probe_.reason.empty() ? std::string("failed") : probe_.reason);
    if (anyStep_) {
        // The child may announce kDone and still end badly, for example while it shuts down; no
        // step was then in progress to name.
        text += reached_ == Step::kDone ? std::string(" after its last step")
                                        : std::string(" while ") + InstrumentFacts::StepText(reached_);
    }
    return text;
}

// Both halves are needed: the step must have finished, and the creation result must be a success.
// Otherwise the interface flags are merely their defaults.
bool ValidateFacts::InterfacesKnown() const { return Reached(Step::kPlugin) && SUCCEEDED(facts_.created); }

// The refusal has no fact of its own; it is recognised by its wording in one of the recorded
// boxes.
bool ValidateFacts::RefusedHostSite() const
{
    for (const auto& box : facts_.boxes) {
        if (box.find(kRefusedSiteText) != std::string::npos) return true;
    }
    return false;
}

std::string ValidateFacts::Text() const
{
    const InstrumentFacts& f = facts_;
    std::vector<std::string> parts;
    if (Reached(Step::kRegistry)) {
        if (!f.registered) {
            parts.push_back("no InprocServer32 key for its CLSID");
        } else {
            // The comparison ignores case, so a registered path that differs from the found one
            // only in case is shown as found, without repeating it.
            const bool same = lstrcmpiA(f.server.c_str(), f.serverFound.c_str()) == 0;
            parts.push_back((f.server.empty() ? std::string("no DLL named") : f.server) +
                            (f.serverFound.empty() ? " (MISSING)" : same ? " (found)" : " (found: " + f.serverFound + ")"));
            parts.push_back("threading " + (f.threadingModel.empty() ? std::string("not given (single-threaded)")
                                                                      : f.threadingModel));
            if (!f.serverFound.empty()) parts.push_back((f.version.present ? "version " : "") + f.VersionText());
        }
    }
    if (Reached(Step::kPlugin)) {
        if (FAILED(f.created)) {
            // A load error is named first as the cause, with the creation result after it; without
            // one the result stands alone.
            parts.push_back("no plug-in: " + (f.loadError != 0 ? f.LoadErrorText() + ", so making it gave "
                                                                : std::string("making it gave ")) +
                            Hex(f.created));
        } else {
            parts.push_back(f.directRender ? "direct render" : "graph path only (no direct render)");
            parts.push_back(f.eventSink ? "event sink" : "no event sink");
        }
    }
    if (Reached(Step::kModule) && !f.moduleMade) parts.push_back("the adapter made no module");
    if (PagesKnown()) parts.push_back(PagesText(f.pages));
    if (InterfacesKnown()) {
        std::string state = f.persistent ? "persistent state (IPersistStream)" : "no persistent state (no IPersistStream)";
        // The size is added only when the state step finished on a real module, so an unmeasured 0
        // is not shown as a size.
        if (f.persistent && StateBytesKnown()) state += ": " + std::to_string(f.stateBytes) + " bytes";
        parts.push_back(state);
    }
    for (const auto& box : f.boxes) parts.push_back("box " + box);
    if (!f.fault.empty()) parts.push_back("contained fault: " + f.fault);
    // Every line of export 7, whatever it names: floating-point modes, or
    // other state the adapter put back.
    for (const auto& change : f.floatingPoint) parts.push_back("changed, and the adapter put back, " + change);
    if (!f.keptGraphs.empty()) parts.push_back("when its module ended, the adapter " + f.keptGraphs);
    if (!Finished()) parts.push_back(ProbeFailure());
    // The user's choice, as the adapter reads it: how a host, and the checks, run it.
    parts.push_back("runs " + IsolationSetting::Describe(f.clsid));
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : "; ") + part;
    return text;
}

// Judges in order of what is known: the probe must have got past making the plug-in, the plug-in
// must exist, and it must offer the instrument interfaces. Only then do the rendering path and the
// event sink matter.
CheckResult ValidateFacts::JudgeInstrument() const
{
    if (!Reached(Step::kPlugin)) return CheckFail(ProbeFailure());
    if (FAILED(facts_.created)) {
        const std::string why = facts_.FailureText();
        return CheckFail("no plug-in was made: " + (why.empty() ? "making it gave " + Hex(facts_.created) : why));
    }
    if (!facts_.OffersInstrumentInterfaces()) return CheckFail(kNotInstrumentText);
    // The description is built before the last verdict because a failure for kept graphs quotes it
    // too.
    std::string reason = std::string("a DXi instrument: renders through ") +
                         (facts_.directRender ? "its direct-render interface" : "the adapter's filter graph") +
                         (facts_.eventSink ? ", takes notes through its event sink"
                                           : " (warning: no event sink, so it can hear no notes)");
    // A probe that broke off in a later step only adds a warning here, since the interfaces this
    // verdict rests on were already known.
    if (!Finished()) reason += " (warning: " + ProbeFailure() + ")";
    // The probe's module ended with its graph kept: a host's would too.
    if (!facts_.keptGraphs.empty()) return CheckFail("contained: " + facts_.keptGraphs + "; " + reason);
    return CheckPass(reason);
}

// Meant for when InterfacesKnown is false. It tells a probe that ended too early from a plug-in
// that could not be made, adding the latter's cause if there is one.
std::string ValidateFacts::UnknownText() const
{
    if (!Reached(Step::kPlugin)) return ProbeFailure();
    const std::string why = facts_.FailureText();
    return "no plug-in was made" + (why.empty() ? std::string() : " (" + why + ")");
}

// The order keeps the answer truthful: unknown interfaces are reported as unknown before the flags
// are read as a no.
std::string ValidateFacts::WhyNoHostSite() const
{
    if (!InterfacesKnown()) return "not known whether it has an event sink: " + UnknownText();
    if (!facts_.OffersInstrumentInterfaces()) return kNotInstrumentText;
    if (!facts_.eventSink) return kNoEventSinkText;
    return "";
}

// Notes need all that the host site needs, and also that the plug-in accepted the site.
std::string ValidateFacts::WhyNoNotes() const
{
    const std::string why = WhyNoHostSite();
    if (!why.empty()) return why;
    if (RefusedHostSite()) return "it refused the host site (answered E_FAIL), so the adapter passes it no notes";
    return "";
}

// Asks only about IPersistStream, so a plug-in that lacks the instrument interfaces gets the same
// answer here as one that has them.
std::string ValidateFacts::WhyNoState() const
{
    if (!InterfacesKnown()) return "not known whether it has IPersistStream: " + UnknownText();
    if (!facts_.persistent) return "no IPersistStream: the adapter saves nothing of it with a song and restores nothing";
    return "";
}
