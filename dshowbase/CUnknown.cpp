#include "CUnknown.h"

#include "LiveObjects.h"
#include "QueryTable.h"

CUnknown::CUnknown(const wchar_t* /*name*/, IUnknown* outer) noexcept : owner_(outer ? outer : NonDelegatingFace())
{
    LiveObjects::Made();
}

CUnknown::~CUnknown()
{
    LiveObjects::Ended();
}

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID iid, void** out) noexcept
{
    const QueryEntry faces[] = {{&IID_IUnknown, NonDelegatingFace()}};
    return AnswerQuery(faces, iid, out);
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() noexcept
{
    return static_cast<ULONG>(InterlockedIncrement(&refCount_));
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() noexcept
{
    const LONG count = InterlockedDecrement(&refCount_);
    if (count == 0) {
        OnLastRelease();
    }
    return static_cast<ULONG>(count);
}

void CUnknown::OnLastRelease() noexcept
{
    // A destructor that hands out and drops a reference to itself must not
    // come back here a second time.
    refCount_ = 1;
    delete this;
}
