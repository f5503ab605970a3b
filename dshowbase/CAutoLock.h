// Holds a CCritSec for the length of a scope.
#pragma once

#include "CCritSec.h"

class CAutoLock {
public:
    explicit CAutoLock(CCritSec* lock) noexcept : lock_(lock) { lock_->Lock(); }
    ~CAutoLock() { lock_->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* lock_;
};
