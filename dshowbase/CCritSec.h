// A recursive lock; the pin and filter methods re-enter it on the same thread.
#pragma once

#include <windows.h>

class CCritSec {
public:
    CCritSec() noexcept;
    ~CCritSec();
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    void Lock() noexcept;
    void Unlock() noexcept;

private:
    CRITICAL_SECTION section_;
};
