// A pinless fake DXi instrument for the editor and state slots: its graph
// stays unlinked, and it offers ISpecifyPropertyPages and IPersistStream as
// its EditorStateScript says, recording what it is asked into its
// EditorStateRecord.
#pragma once

#include <ocidl.h>
#include <objidl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CBaseFilter.h"
#include "CCritSec.h"
#include "TestFault.h"

inline constexpr CLSID CLSID_EditorStateInstrument = {0x5C0DE0E5, 0x7E57, 0x4A11, {0x9D, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05}};
inline constexpr char kEditorStateInstrumentText[] = "{5C0DE0E5-7E57-4A11-9D1C-000000000005}";

struct EditorStateScript {
    bool offerPages = true;
    std::vector<CLSID> pages;
    HRESULT getPagesAnswer = S_OK;
    bool pagesWithoutArray = false;  // the count, but a null array

    bool offerPersist = true;
    ULONGLONG sizeMax = 0;
    HRESULT sizeMaxAnswer = S_OK;
    std::vector<uint8_t> saveBytes;  // what Save writes

    TestFault loadFault = TestFault::kNone;  // committed on entering Load
    TestFault saveFault = TestFault::kNone;  // and Save
    void (*onConstruct)() = nullptr;         // run by each instance's constructor
};

// Shared by every instance a factory makes; outlives them.
struct EditorStateRecord {
    std::vector<std::string> calls;  // the page and persistence methods, in order
    int instancesAlive = 0;
    IBaseFilter* lastMade = nullptr;  // not counted: valid while an instance of it lives
    std::vector<void*> pageArrays;    // each GetPages array handed out
    std::vector<BOOL> saveClearDirty;
    std::vector<ULONGLONG> loadStartPositions;  // where each Load found the stream
    std::vector<uint8_t> loaded;                // what the last Load read to the end
};

class EditorStateInstrument final : public CBaseFilter, public ISpecifyPropertyPages, public IPersistStream {
public:
    // Makes an instance answering iid into out.
    static HRESULT Create(const EditorStateScript& script, EditorStateRecord& record, REFIID iid, void** out);

    QDX_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) noexcept override;
    int GetPinCount() noexcept override { return 0; }
    CBasePin* GetPin(int) noexcept override { return nullptr; }

    // ISpecifyPropertyPages
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) noexcept override;
    // IPersistStream; GetClassID serves IBaseFilter's IPersist as well.
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) noexcept override;
    HRESULT STDMETHODCALLTYPE IsDirty() noexcept override;
    HRESULT STDMETHODCALLTYPE Load(IStream* stream) noexcept override;
    HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) noexcept override;
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) noexcept override;

private:
    EditorStateInstrument(const EditorStateScript& script, EditorStateRecord& record);
    ~EditorStateInstrument() override;

    CCritSec lock_;
    EditorStateScript script_;
    EditorStateRecord& record_;
};
