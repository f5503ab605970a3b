// Owning COM interface pointer. A raw pointer becomes a ComPtr only through an
// explicit choice: adopt a reference the caller owns, or take a new one.
#pragma once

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
    template <class U> HRESULT As(REFIID iid, ComPtr<U>& out) const noexcept
    {
        out.Reset();
        if (!p_) return E_POINTER;
        U* raw = nullptr;
        const HRESULT hr = p_->QueryInterface(iid, reinterpret_cast<void**>(&raw));
        if (SUCCEEDED(hr)) out.Attach(raw);
        return hr;
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.p_ == b.p_; }
    friend bool operator!=(const ComPtr& a, const ComPtr& b) noexcept { return a.p_ != b.p_; }

private:
    T* p_ = nullptr;
};
