// What the containment tests share: the test instruments installed in one
// catalogue with their pages, the host's floating-point modes as a host reads
// them around its calls, and the test program's own name as fault texts
// give it.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "EditorStateInstrument.h"
#include "HandlerSlots.h"
#include "InstrumentFactory.h"
#include "InstrumentScript.h"
#include "RecordingPropertyPage.h"
#include "ScratchRegistry.h"
#include "ScriptableInstrument.h"
#include "TestFault.h"
#include "TestHost.h"

// Both test instruments installed in one catalogue, their pages registered,
// and a handler that has scanned them.
class FaultyModules {
    ScratchRegistry registry_;

public:
    FaultyModules()
        : scripted_(CLSID_ScriptableInstrument,
                    [this](REFIID iid, void** out) { return ScriptableInstrument::Create(script, record, iid, out); }),
          editorState_(CLSID_EditorStateInstrument,
                       [this](REFIID iid, void** out) { return EditorStateInstrument::Create(stateScript, stateRecord, iid, out); }),
          page_(CLSID_FirstTestPage, [this](REFIID iid, void** out) { return RecordingPropertyPage::Create(look, pages, iid, out); })
    {
        stateScript.pages = {CLSID_FirstTestPage};
        stateScript.saveBytes = {1, 2, 3};
        registry_.AddInstrument(kScriptableInstrumentText, "Scripted");
        registry_.AddInstrument(kEditorStateInstrumentText, "Editor State");
        handler_ = Host().CreateAdapterHandler();
        TestHost::CallSlot(handler_, handler_slot::kScan);
        registry_.Restore();
    }
    ~FaultyModules() { TestHost::CallSlot(handler_, handler_slot::kEnd, {kDeleteFlags}); }
    FaultyModules(const FaultyModules&) = delete;
    FaultyModules& operator=(const FaultyModules&) = delete;

    // One library for the whole program: its editor window class stays
    // registered across unloads, so the library is not unloaded under it.
    static TestHost& Host()
    {
        static TestHost host;
        return host;
    }

    void* Make(const char* clsidText)
    {
        return reinterpret_cast<void*>(TestHost::CallSlot(handler_, handler_slot::kCreateModule, {Word(clsidText)}));
    }
    void ClearRecords()
    {
        record.calls.clear();
        record.events.clear();
        stateRecord.calls.clear();
        stateRecord.pageArrays.clear();
        stateRecord.saveClearDirty.clear();
        stateRecord.loadStartPositions.clear();
        pages.calls.clear();
        pages.texts.clear();
        pages.siteCounts.clear();
    }

    InstrumentScript script;
    InstrumentRecord record;
    EditorStateScript stateScript;
    EditorStateRecord stateRecord;
    PageLook look = {"page", 320, 200};
    PageRecord pages;

private:
    InstrumentFactory scripted_;
    InstrumentFactory editorState_;
    InstrumentFactory page_;
    void* handler_ = nullptr;
};

inline bool AllZero(const std::vector<double>& values)
{
    return std::all_of(values.begin(), values.end(), [](double v) { return v == 0.0; });
}

// The host's modes, read around every host call.
struct Modes {
    uint16_t x87;
    uint32_t mxcsr;
    // MXCSR's modes; its status flags are whatever the arithmetic set.
    bool operator==(const Modes& other) const { return x87 == other.x87 && (mxcsr & 0xFFC0u) == (other.mxcsr & 0xFFC0u); }
};

inline Modes HostModes() { return {CurrentX87Control(), CurrentMxcsr()}; }

inline std::ostream& operator<<(std::ostream& out, const Modes& m)
{
    char text[48];
    std::snprintf(text, sizeof text, "x87 %04X, MXCSR %04X", m.x87, static_cast<unsigned>(m.mxcsr));
    return out << text;
}

// This program's file name, as a fault text names the module of the code
// that faulted ("CallFaultTest.exe+0x...").
inline std::string TestProgram()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string whole = path;
    const size_t slash = whole.find_last_of("\\/");
    return slash == std::string::npos ? whole : whole.substr(slash + 1);
}
