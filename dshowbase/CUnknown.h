// Reference-counted COM object base that can be aggregated: the non-delegating
// face answers for this object alone, the delegating IUnknown of each derived
// interface goes to the owner (the outer object, or the non-delegating face).
#pragma once

#include <unknwn.h>

// Same slot layout as IUnknown, so it can stand in as the inner IUnknown.
struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) noexcept = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() noexcept = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() noexcept = 0;
};

class CUnknown : public INonDelegatingUnknown {
public:
    // The count starts at 0: whoever receives the object takes the first reference.
    CUnknown(const wchar_t* name, IUnknown* outer) noexcept;
    virtual ~CUnknown();
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) noexcept override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() noexcept override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() noexcept override;

    IUnknown* GetOwner() const noexcept { return owner_; }
    // This object's own IUnknown, the identity it answers when not aggregated.
    IUnknown* NonDelegatingFace() noexcept
    {
        return reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this));
    }

protected:
    // The count reached 0: by default the object ends itself.
    virtual void OnLastRelease() noexcept;

    volatile LONG refCount_ = 0;

private:
    IUnknown* owner_; // not counted: the outer object owns us, or we are our own owner
};

// The one step of every QueryInterface answer: hand out face with one reference.
inline HRESULT GetInterface(IUnknown* face, void** out) noexcept
{
    if (!out) return E_POINTER;
    *out = face;
    face->AddRef();
    return S_OK;
}

// The delegating IUnknown of a class built on CUnknown.
#define QDX_DECLARE_IUNKNOWN                                                                                           \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override                                 \
    {                                                                                                                  \
        return GetOwner()->QueryInterface(iid, out);                                                                   \
    }                                                                                                                  \
    ULONG STDMETHODCALLTYPE AddRef() noexcept override                                                                 \
    {                                                                                                                  \
        return GetOwner()->AddRef();                                                                                   \
    }                                                                                                                  \
    ULONG STDMETHODCALLTYPE Release() noexcept override                                                                \
    {                                                                                                                  \
        return GetOwner()->Release();                                                                                  \
    }
