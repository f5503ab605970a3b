// QueryInterface of an object that is not built on CUnknown, in the one shape
// every answer has: null the out pointer, compare the table in order, one
// AddRef on a match.
#pragma once

#include <unknwn.h>

#include <cstddef>

#include "CUnknown.h"

struct QueryEntry {
    const IID* iid;
    IUnknown* face;
};

template <size_t N> HRESULT AnswerQuery(const QueryEntry (&faces)[N], REFIID iid, void** out) noexcept
{
    if (!out) return E_POINTER;
    *out = nullptr;
    for (const QueryEntry& entry : faces) {
        if (IsEqualIID(iid, *entry.iid)) return GetInterface(entry.face, out);
    }
    return E_NOINTERFACE;
}
