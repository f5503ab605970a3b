// AM_MEDIA_TYPE records in COM task memory: the format block lives in its own
// task-memory allocation and pUnk carries a reference of the record's own.
#pragma once

#include <strmif.h>

// Deep copy into an uninitialised record. On failure target is left empty.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) noexcept;
// Frees what the record owns (format block, pUnk) and empties it; the record stays.
void FreeMediaType(AM_MEDIA_TYPE& type) noexcept;
// A new record in task memory holding a deep copy, or null.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) noexcept;
// Frees a record made by CreateMediaType (or handed out by a pin or sample).
void DeleteMediaType(AM_MEDIA_TYPE* type) noexcept;
// Every field alike and the format blocks byte for byte; the format pointers
// themselves may differ.
bool MediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) noexcept;
// A type names its link fully when both its major type and its format type are set.
bool IsFullySpecified(const AM_MEDIA_TYPE& type) noexcept;
