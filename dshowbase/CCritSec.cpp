/*
 * Wraps a Windows critical section, whose owner must call Unlock once for each Lock.
 */
#include "CCritSec.h"

CCritSec::CCritSec() noexcept
{
    InitializeCriticalSection(&section_);
}
CCritSec::~CCritSec()
{
    DeleteCriticalSection(&section_);
}
void CCritSec::Lock() noexcept
{
    EnterCriticalSection(&section_);
}
void CCritSec::Unlock() noexcept
{
    LeaveCriticalSection(&section_);
}
