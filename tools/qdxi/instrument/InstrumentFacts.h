// What a person whose instrument does not show up or does not sound needs to
// know first: how it is registered, whether its DLL is there, and what the
// adapter finds when it makes a module of it. Gathered here, printed elsewhere.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class HostSession;
struct CatalogueEntry;

class InstrumentFacts {
public:
    struct Page {
        uint32_t index;
        long width;
        long height;  // 0 x 0: the page did not open
    };

    struct Version {
        bool present = false;  // the DLL has a version resource
        std::string fileVersion;
        std::string productName;
        std::string company;
    };

    // The probe's steps, in order; the last one begun names where a probe
    // that never returned (a crashing plug-in) stopped.
    enum class Step { kRegistry, kPlugin, kModule, kPages, kState, kEnd, kDone };
    static const char* StepText(Step step);
    // Told before each step, and at the end, what is known so far.
    using Progress = std::function<void(const InstrumentFacts& known, Step next)>;

    // Probes one catalogue entry: the registry and the DLL's version
    // resource, a plug-in of its own for the interfaces the adapter asks for,
    // and a module made by the adapter.
    // Where the DLL the CLSID's InprocServer32 names is; empty when it is not
    // there. Reads the registry alone: no plug-in code runs.
    static std::string ServerPath(const std::string& clsid);
    // Without openPages the pages are counted, not opened (their sizes stay 0).
    static InstrumentFacts Probe(const HostSession& session, const CatalogueEntry& entry, const Progress& progress = {},
                                 bool openPages = true);

    std::string description;
    std::string clsid;
    // HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32
    bool registered = false;
    std::string server;           // as registered, environment strings expanded
    std::string serverFound;      // where the file is; empty when it is not
    std::string threadingModel;   // empty when the value is missing
    Version version;              // of the file found
    // The plug-in made for IBaseFilter, as the adapter makes it.
    HRESULT created = E_FAIL;
    // When that failed: what loading its DLL says, which COM's status keeps
    // to itself (1114, its entry function failed); 0 when the DLL loads.
    DWORD loadError = 0;
    bool directRender = false;    // renders through its direct interface, not the filter graph
    bool eventSink = false;       // takes notes and the host site
    bool persistent = false;      // has IPersistStream
    // The adapter's module.
    bool moduleMade = false;
    std::vector<std::string> boxes;  // message boxes shown while it was probed, e.g. a refused host site
    std::vector<Page> pages;
    size_t stateBytes = 0;
    std::string fault;  // a plug-in fault the adapter contained while the module ran; empty for none
    // The floating-point mode changes the plug-in made while the module ran,
    // as the adapter names them ("during SetHostSite (method 3): x87 precision 24-bit ..."),
    // which it put back.
    std::vector<std::string> floatingPoint;
    // Once the module ended: the filter graphs the adapter keeps because the
    // plug-in would not leave them, as the adapter says it; empty for none.
    std::string keptGraphs;

    // Answers the direct-render or the event-sink interface: a DirectShow
    // filter with neither is not a DXi instrument.
    bool OffersInstrumentInterfaces() const { return directRender || eventSink; }
    // True when the adapter made a module of it.
    bool Loads() const { return moduleMade; }
    // The file's version, product and company, as far as it names them:
    // 1.0.0 "Quillmere DXi Adapter" by Quillmere; or that it has none.
    std::string VersionText() const;
    // Why it does not load, in a sentence; empty when it does.
    std::string FailureText() const;
    // Why its DLL does not load, "its DLL's entry function failed (error
    // 1114)"; empty when it loads or was not tried.
    std::string LoadErrorText() const;
};
