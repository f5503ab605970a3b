// QueryInterface in the one shape every answer has: null the out pointer,
// compare the table in order, one AddRef on a match; a class built on
// another hands what its table does not name to its base's answer.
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

template <size_t N, class Base>
HRESULT AnswerQuery(const QueryEntry (&faces)[N], REFIID iid, void** out, Base&& base) noexcept
{
    const HRESULT hr = AnswerQuery(faces, iid, out);
    return hr == E_NOINTERFACE ? base() : hr;
}
