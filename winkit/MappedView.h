// A view of a file mapping this code mapped, unmapped when the holder goes.
#pragma once

#include <windows.h>

#include <utility>

class MappedView {
public:
    MappedView() = default;
    explicit MappedView(void* view) noexcept : view_(view) {}
    ~MappedView() { Reset(); }
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;

    void* Get() const noexcept { return view_; }
    // The view, no longer unmapped by this holder.
    void* Release() noexcept { return std::exchange(view_, nullptr); }
    void Reset(void* view = nullptr) noexcept
    {
        if (view_ != nullptr && view_ != view) UnmapViewOfFile(view_);
        view_ = view;
    }

private:
    void* view_ = nullptr;
};
