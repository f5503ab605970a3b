// The pinless editor-and-state instrument installed and registered with its
// two test pages, and a handler that has scanned it; modules made here are
// ended by the test or, at the latest, with this fixture piece.
#pragma once

#include <memory>
#include <vector>

#include "EditorStateInstrument.h"
#include "HandlerSlots.h"
#include "InstrumentFactory.h"
#include "ModuleSlots.h"
#include "RecordingPropertyPage.h"
#include "ScratchRegistry.h"
#include "TestHost.h"

class EditorStateModules {
public:
    EditorStateModules()
        : instrumentFactory_(CLSID_EditorStateInstrument,
                             [this](REFIID iid, void** out) { return EditorStateInstrument::Create(script, record, iid, out); }),
          firstPageFactory_(CLSID_FirstTestPage, [this](REFIID iid, void** out) { return MakePage(firstLook, iid, out); }),
          secondPageFactory_(CLSID_SecondTestPage, [this](REFIID iid, void** out) { return MakePage(secondLook, iid, out); })
    {
        script.pages = {CLSID_FirstTestPage, CLSID_SecondTestPage};
        registry_.AddInstrument(kEditorStateInstrumentText, "Editor State");
        handler_ = Host().CreateAdapterHandler();
        TestHost::CallSlot(handler_, handler_slot::kScan);
        registry_.Restore();
    }
    ~EditorStateModules()
    {
        for (void* module : modules_) TestHost::CallSlot(module, module_slot::kEnd, {kDeleteFlags});
        if (handler_ != nullptr) TestHost::CallSlot(handler_, handler_slot::kEnd, {kDeleteFlags});
    }
    EditorStateModules(const EditorStateModules&) = delete;
    EditorStateModules& operator=(const EditorStateModules&) = delete;

    // One library for the whole program: its editor window class stays
    // registered across unloads, so the library is not unloaded under it.
    static TestHost& Host()
    {
        static TestHost host;
        return host;
    }

    // A module for the instrument as the script now says, or one without an instrument.
    void* Make()
    {
        return Keep(reinterpret_cast<void*>(
            TestHost::CallSlot(handler_, handler_slot::kCreateModule, {Word(kEditorStateInstrumentText)})));
    }
    void* MakeWithoutInstrument() { return Keep(Host().CreateVeskModule()); }
    // Slot 23 now, instead of at the fixture's end.
    void End(void* module)
    {
        for (auto it = modules_.begin(); it != modules_.end(); ++it) {
            if (*it == module) {
                modules_.erase(it);
                break;
            }
        }
        TestHost::CallSlot(module, module_slot::kEnd, {kDeleteFlags});
    }

    EditorStateScript script;
    EditorStateRecord record;
    PageLook firstLook = {"first", 320, 200};
    PageLook secondLook = {"second", 480, 272};
    PageRecord pages;
    // When set, every page made is also held here, as a plug-in may hold its page.
    bool keepPages = false;
    std::vector<ComPtr<RecordingPropertyPage>> keptPages;

private:
    HRESULT MakePage(const PageLook& look, REFIID iid, void** out)
    {
        ComPtr<RecordingPropertyPage> kept;
        const HRESULT hr = RecordingPropertyPage::Create(look, pages, iid, out, keepPages ? &kept : nullptr);
        if (kept) keptPages.push_back(std::move(kept));
        return hr;
    }
    void* Keep(void* module)
    {
        if (module != nullptr) modules_.push_back(module);
        return module;
    }

    ScratchRegistry registry_;
    InstrumentFactory instrumentFactory_;
    InstrumentFactory firstPageFactory_;
    InstrumentFactory secondPageFactory_;
    void* handler_ = nullptr;
    std::vector<void*> modules_;
};
