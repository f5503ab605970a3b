// Owning COM interface pointer. A raw pointer becomes a ComPtr only through an
// explicit choice: adopt a reference the caller owns, or take a new one.
#pragma once

#include <objbase.h>
#include <unknwn.h>

#include <cstddef>
#include <utility>

struct AdoptRefTag {};
struct AddRefTag {};
inline constexpr AdoptRefTag kAdoptRef{};
inline constexpr AddRefTag kAddRef{};

template <class T> class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    ComPtr(T* p, AdoptRefTag) noexcept : p_(p) {}
    ComPtr(T* p, AddRefTag) noexcept : p_(p)
    {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& other) noexcept : ComPtr(other.p_, kAddRef) {}
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(const ComPtr& other) noexcept
    {
        ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        ComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) noexcept
    {
        Reset();
        return *this;
    }

    T* Get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    void Reset() noexcept
    {
        if (T* old = std::exchange(p_, nullptr)) old->Release();
    }
    // Drops the held reference and takes over the one given.
    void Attach(T* p) noexcept
    {
        Reset();
        p_ = p;
    }
    // Gives up ownership without releasing; the caller now owns the reference.
    T* Detach() noexcept { return std::exchange(p_, nullptr); }
    void Swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

    // Out-parameter slot for a call that hands back a new reference.
    T** Put() noexcept
    {
        Reset();
        return &p_;
    }
    void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }

    // Hands a new reference to a COM out-parameter.
    HRESULT CopyTo(T** out) const noexcept
    {
        if (!out) return E_POINTER;
        *out = p_;
        if (p_) p_->AddRef();
        return S_OK;
    }

    // QueryInterface into another ComPtr; out stays empty on failure.
    template <class U> HRESULT As(REFIID iid, ComPtr<U>& out) const noexcept;
    friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.p_ == b.p_; }
    friend bool operator!=(const ComPtr& a, const ComPtr& b) noexcept { return a.p_ != b.p_; }

private:
    T* p_ = nullptr;
};

// A call that hands back a new reference through its out slot. The reference
// becomes `out`'s only when the call succeeds and leaves a pointer: a failed
// call's out value is not a reference of ours, and a success with no pointer
// is no interface. Returns the call's answer, or E_NOINTERFACE for that
// success without a pointer.
template <class T, class Call> HRESULT ReceiveInto(ComPtr<T>& out, Call&& call) noexcept
{
    out.Reset();
    T* raw = nullptr;
    const HRESULT hr = call(&raw);
    if (FAILED(hr)) return hr;
    if (raw == nullptr) return E_NOINTERFACE;
    out.Attach(raw);
    return hr;
}

// QueryInterface of `source`, by ReceiveInto's rules; E_POINTER with no source.
template <class T> HRESULT QueryInto(IUnknown* source, REFIID iid, ComPtr<T>& out) noexcept
{
    if (source == nullptr) {
        out.Reset();
        return E_POINTER;
    }
    return ReceiveInto(out, [&](T** slot) { return source->QueryInterface(iid, reinterpret_cast<void**>(slot)); });
}

// CoCreateInstance, by ReceiveInto's rules.
template <class T>
HRESULT CreateInto(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, ComPtr<T>& out) noexcept
{
    return ReceiveInto(out, [&](T** slot) {
        return CoCreateInstance(clsid, outer, context, iid, reinterpret_cast<void**>(slot));
    });
}

template <class T> template <class U> HRESULT ComPtr<T>::As(REFIID iid, ComPtr<U>& out) const noexcept
{
    return QueryInto(p_, iid, out);
}
