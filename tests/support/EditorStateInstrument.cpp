#include "EditorStateInstrument.h"

#include <cstring>
#include <new>

HRESULT EditorStateInstrument::Create(const EditorStateScript& script, EditorStateRecord& record, REFIID iid,
                                      void** out)
{
    auto* instrument = new (std::nothrow) EditorStateInstrument(script, record);
    if (instrument == nullptr) return E_OUTOFMEMORY;
    // A temporary reference holds the instance during the query. Once it is released, the caller's
    // reference from a successful query keeps the object; after a failed one nothing does.
    instrument->NonDelegatingAddRef();
    const HRESULT hr = instrument->NonDelegatingQueryInterface(iid, out);
    instrument->NonDelegatingRelease();
    return hr;
}

EditorStateInstrument::EditorStateInstrument(const EditorStateScript& script, EditorStateRecord& record)
    : CBaseFilter(L"EditorStateInstrument", nullptr, &lock_, CLSID_EditorStateInstrument),
      script_(script),
      record_(record)
{
    ++record_.instancesAlive;
    record_.lastMade = static_cast<IBaseFilter*>(this);
    if (script_.onConstruct != nullptr) script_.onConstruct();
}

EditorStateInstrument::~EditorStateInstrument()
{
    // Cleared only if it still names this instance: when A is made, then B, the end of A leaves
    // lastMade at B.
    if (record_.lastMade == static_cast<IBaseFilter*>(this)) record_.lastMade = nullptr;
    --record_.instancesAlive;
}

HRESULT STDMETHODCALLTYPE EditorStateInstrument::NonDelegatingQueryInterface(REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // An interface the script withholds falls through to the base class, which answers as it would
    // for a plain filter.
    if (script_.offerPages && IsEqualIID(iid, IID_ISpecifyPropertyPages)) {
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), out);
    }
    if (script_.offerPersist && IsEqualIID(iid, IID_IPersistStream)) {
        return GetInterface(static_cast<IPersistStream*>(this), out);
    }
    return CBaseFilter::NonDelegatingQueryInterface(iid, out);
}

HRESULT STDMETHODCALLTYPE EditorStateInstrument::GetPages(CAUUID* pages) noexcept
{
    record_.calls.push_back("GetPages");
    if (pages == nullptr) return E_POINTER;
    if (FAILED(script_.getPagesAnswer)) return script_.getPagesAnswer;
    if (script_.pagesWithoutArray) {
        pages->cElems = static_cast<ULONG>(script_.pages.size());
        pages->pElems = nullptr;
        return S_OK;
    }
    const size_t bytes = script_.pages.size() * sizeof(GUID);
    // The caller frees the array with CoTaskMemFree, so it must come from this allocator. Asking
    // for at least one byte gives an empty list a real pointer too.
    auto* array = static_cast<GUID*>(CoTaskMemAlloc(bytes != 0 ? bytes : 1));
    if (array == nullptr) return E_OUTOFMEMORY;
    if (bytes != 0) memcpy(array, script_.pages.data(), bytes);
    pages->cElems = static_cast<ULONG>(script_.pages.size());
    pages->pElems = array;
    // Only the address is noted, for later checks; the array belongs to the caller.
    record_.pageArrays.push_back(array);
    return script_.getPagesAnswer;
}

HRESULT STDMETHODCALLTYPE EditorStateInstrument::GetClassID(CLSID* clsid) noexcept
{
    return CBaseFilter::GetClassID(clsid);
}

HRESULT STDMETHODCALLTYPE EditorStateInstrument::IsDirty() noexcept
{
    record_.calls.push_back("IsDirty");
    return S_FALSE;
}

HRESULT STDMETHODCALLTYPE EditorStateInstrument::Load(IStream* stream) noexcept
{
    record_.calls.push_back("Load");
    CommitFault(script_.loadFault);
    record_.loaded.clear();
    if (stream == nullptr) return E_POINTER;
    LARGE_INTEGER none = {};
    ULARGE_INTEGER position = {};
    // A move by zero from the current position changes nothing and reports where the stream
    // stands.
    stream->Seek(none, STREAM_SEEK_CUR, &position);
    record_.loadStartPositions.push_back(position.QuadPart);
    uint8_t chunk[64];
    for (;;) {
        ULONG got = 0;
        // A short read does not end the loop; a failure or zero bytes does. 150 bytes arrive as
        // 64, 64 and 22, then 0.
        if (FAILED(stream->Read(chunk, sizeof(chunk), &got)) || got == 0) break;
        record_.loaded.insert(record_.loaded.end(), chunk, chunk + got);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE EditorStateInstrument::Save(IStream* stream, BOOL clearDirty) noexcept
{
    record_.calls.push_back("Save");
    CommitFault(script_.saveFault);
    record_.saveClearDirty.push_back(clearDirty);
    if (stream == nullptr) return E_POINTER;
    // With nothing scripted, the stream sees no Write at all, not even an empty one.
    if (script_.saveBytes.empty()) return S_OK;
    return stream->Write(script_.saveBytes.data(), static_cast<ULONG>(script_.saveBytes.size()), nullptr);
}

HRESULT STDMETHODCALLTYPE EditorStateInstrument::GetSizeMax(ULARGE_INTEGER* size) noexcept
{
    record_.calls.push_back("GetSizeMax");
    if (size == nullptr) return E_POINTER;
    // Filled in even when the scripted answer is a failure, so a test can pair an error with a
    // size.
    size->QuadPart = script_.sizeMax;
    return script_.sizeMaxAnswer;
}
