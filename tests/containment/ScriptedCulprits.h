// The scripted faulty instrument of the faulty DLL (its fault and site read
// from QDXI_FAULTY_SCRIPT when each instance is made), offered from its DLL
// beside the healthy scriptable instrument of the test program, both
// installed, and a handler that scanned them.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <optional>
#include <string>
#include <vector>

#include "ClsidString.h"
#include "ComPtr.h"
#include "InstrumentFactory.h"
#include "ModuleSlots.h"
#include "ScratchRegistry.h"
#include "TestFault.h"
#include "TestHost.h"
#include "TestInstrumentClasses.h"

inline bool AllZero(const std::vector<double>& block)
{
    for (const double v : block) {
        if (v != 0.0) return false;
    }
    return true;
}

// The script's text for a fault at a site.
inline std::string FaultyScriptText(ScriptedSite site, TestFault fault)
{
    return std::to_string(static_cast<int>(site)) + " " + std::to_string(static_cast<int>(fault));
}

class ScriptedCulprits {
public:
    // other: one more faulty class of the DLL, installed beside them.
    explicit ScriptedCulprits(Fault other = Fault::kScriptedByEnvironment)
        : other_(other), library_(LoadLibraryA(kFaultyLibraryName)),
          scripted_(CLSID_ScriptableInstrument,
                    [this](REFIID iid, void** out) { return ScriptableInstrument::Create(script, record, iid, out); })
    {
        using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
        const auto getClassObject = reinterpret_cast<GetClassObject>(
            reinterpret_cast<void (*)()>(GetProcAddress(library_, "DllGetClassObject")));
        const CLSID page = FaultyClassOf(Fault::kScriptedPage).clsid;
        if (getClassObject != nullptr) {
            getClassObject(Kind().clsid, IID_IClassFactory, reinterpret_cast<void**>(classes_.Put()));
            getClassObject(page, IID_IClassFactory, reinterpret_cast<void**>(pageClasses_.Put()));
            if (other != Fault::kScriptedByEnvironment) {
                getClassObject(FaultyClassOf(other).clsid, IID_IClassFactory, reinterpret_cast<void**>(otherClasses_.Put()));
            }
        }
        culprits_.emplace(Kind().clsid, [this](REFIID iid, void** out) {
            return classes_ ? classes_->CreateInstance(nullptr, iid, out) : E_FAIL;
        });
        pages_.emplace(page, [this](REFIID iid, void** out) {
            return pageClasses_ ? pageClasses_->CreateInstance(nullptr, iid, out) : E_FAIL;
        });
        registry_.AddInstrument(kScriptableInstrumentText, "Scripted");
        registry_.AddInstrument(ClsidString(Kind().clsid), Kind().description);
        if (otherClasses_) {
            others_.emplace(FaultyClassOf(other).clsid, [this](REFIID iid, void** out) {
                return otherClasses_->CreateInstance(nullptr, iid, out);
            });
            registry_.AddInstrument(ClsidString(FaultyClassOf(other).clsid), FaultyClassOf(other).description);
        }
        handler_ = host_.CreateAdapterHandler();
        TestHost::CallSlot(handler_, handler_slot::kScan);
        registry_.Restore();
    }
    ~ScriptedCulprits()
    {
        TestHost::CallSlot(handler_, handler_slot::kEnd, {kDeleteFlags});
        others_.reset();
        pages_.reset();
        culprits_.reset();
        otherClasses_.Reset();
        pageClasses_.Reset();
        classes_.Reset();
    }
    ScriptedCulprits(const ScriptedCulprits&) = delete;
    ScriptedCulprits& operator=(const ScriptedCulprits&) = delete;

    static const TestInstrumentClass& Kind() { return FaultyClassOf(Fault::kScriptedByEnvironment); }
    bool Ready() const { return library_ != nullptr && classes_ && pageClasses_; }
    void* Make(const std::string& text)
    {
        return reinterpret_cast<void*>(TestHost::CallSlot(handler_, handler_slot::kCreateModule, {Word(text.c_str())}));
    }
    TestHost& Host() { return host_; }
    // A culprit made while the script says that fault at that site; the
    // page's script is read when the editor opens, so it stays set until
    // Unscript.
    void* MakeCulprit(ScriptedSite site, TestFault fault)
    {
        SetEnvironmentVariableA(kFaultyScriptVariable, FaultyScriptText(site, fault).c_str());
        return Make(ClsidString(Kind().clsid));
    }
    static void Unscript() { SetEnvironmentVariableA(kFaultyScriptVariable, nullptr); }
    // A module of the other class; null when there is none.
    void* MakeOther() { return otherClasses_ ? Make(ClsidString(FaultyClassOf(other_).clsid)) : nullptr; }

    InstrumentScript script;
    InstrumentRecord record;

private:
    Fault other_;
    ScratchRegistry registry_;
    TestHost host_;
    HMODULE library_;  // pinned by the adapter once a module is made from it
    ComPtr<IClassFactory> classes_;
    ComPtr<IClassFactory> pageClasses_;  // the scripted kind's page
    ComPtr<IClassFactory> otherClasses_;
    InstrumentFactory scripted_;
    std::optional<InstrumentFactory> culprits_;
    std::optional<InstrumentFactory> pages_;
    std::optional<InstrumentFactory> others_;
    void* handler_ = nullptr;
};
