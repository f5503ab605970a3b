// What a person whose instrument does not show up or does not sound needs to
// know first: how it is registered, whether its DLL is there, and what the
// adapter finds when it makes a module of it. Gathered here, printed elsewhere.
#pragma once

#include <windows.h>

#include <cstdint>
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

    // Probes one catalogue entry: the registry, a plug-in of its own for the
    // interfaces the adapter asks for, and a module made by the adapter.
    static InstrumentFacts Probe(const HostSession& session, const CatalogueEntry& entry);

    std::string description;
    std::string clsid;
    // HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32
    bool registered = false;
    std::string server;           // as registered, environment strings expanded
    std::string serverFound;      // where the file is; empty when it is not
    std::string threadingModel;   // empty when the value is missing
    // The plug-in made for IBaseFilter, as the adapter makes it.
    HRESULT created = E_FAIL;
    bool directRender = false;    // renders through its direct interface, not the filter graph
    bool eventSink = false;       // takes notes and the host site
    bool persistent = false;      // has IPersistStream
    // The adapter's module.
    bool moduleMade = false;
    std::vector<std::string> boxes;  // message boxes shown while it was made, e.g. a refused host site
    std::vector<Page> pages;
    size_t stateBytes = 0;

    // True when the adapter made a module of it.
    bool Loads() const { return moduleMade; }
    // Why it does not load, in a sentence; empty when it does.
    std::string FailureText() const;
};
