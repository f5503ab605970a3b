// The interface table of a COM object, checked in one place: which
// interfaces it must answer and which it must refuse.
#pragma once

#include <unknwn.h>

#include <gtest/gtest.h>

#include <vector>

#include "ComTesting.h"

// One row: an interface, its name for the failure message, and whether the
// object must answer it.
struct InterfaceRow {
    const IID* iid;
    const char* name;
    bool answers;
};

// Each answered row gives S_OK and a pointer, each refused one E_NOINTERFACE
// with the out pointer cleared; and the object's count is where it was.
inline void ExpectInterfaces(IUnknown* object, const std::vector<InterfaceRow>& rows)
{
    ASSERT_NE(object, nullptr);
    const ULONG before = RefCount(object);
    for (const auto& row : rows) {
        void* out = reinterpret_cast<void*>(1);
        const HRESULT hr = object->QueryInterface(*row.iid, &out);
        if (row.answers) {
            EXPECT_EQ(hr, S_OK) << row.name;
            EXPECT_NE(out, nullptr) << row.name;
            if (SUCCEEDED(hr) && out != nullptr) static_cast<IUnknown*>(out)->Release();
        } else {
            EXPECT_EQ(hr, E_NOINTERFACE) << row.name;
            EXPECT_EQ(out, nullptr) << row.name;
        }
    }
    EXPECT_EQ(RefCount(object), before) << "the queries left their references behind";
}
