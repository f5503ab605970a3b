/*
 * Writes and deletes two registry trees for each entry of kFaultyClasses: the COM class under
 * HKEY_CLASSES_ROOT and the synth's listing under HKEY_LOCAL_MACHINE. Both directions take their
 * paths from NamesOf, so a change to a path there reaches creation and removal alike.
 */
#include "FaultyRegistration.h"

#include <olectl.h>

#include <cstdio>
#include <initializer_list>

#include "FaultyClasses.h"
#include "RegistryKey.h"

namespace {

constexpr char kSoftSynths[] = "SOFTWARE\\Classes\\MfxSoftSynths";

struct KeyNames {
    char server[96];
    char synth[128];
};

KeyNames NamesOf(const CLSID& id)
{
    // A braced GUID takes 38 characters: 32 hex digits, 4 hyphens and 2 braces; the 39th is the
    // terminator.
    char text[39];
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2],
                  id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    KeyNames names;
    std::snprintf(names.server, sizeof names.server, "CLSID\\%s", text);
    std::snprintf(names.synth, sizeof names.synth, "%s\\%s", kSoftSynths, text);
    return names;
}

HRESULT FromStatus(LONG status)
{
    // A key that is already absent counts as removed, so Unregister also succeeds after a partial
    // Register or when run twice.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(status);
}

}  // namespace

HRESULT FaultyRegistration::Register(HMODULE library)
{
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(library, path, MAX_PATH);
    // A path that does not fit is cut and reported with the full size passed in, so a length of
    // MAX_PATH means truncation.
    if (length == 0 || length >= MAX_PATH) return SELFREG_E_CLASS;
    for (const auto& kind : kFaultyClasses) {
        const KeyNames names = NamesOf(kind.clsid);
        RegistryKey classKey;
        RegistryKey server;
        RegistryKey synth;
        if (!classKey.Create(HKEY_CLASSES_ROOT, names.server) || !classKey.SetString(nullptr, kind.description) ||
            !server.Create(classKey.Get(), "InprocServer32") || !server.SetString(nullptr, path) ||
            !server.SetString("ThreadingModel", "Both") || !synth.Create(HKEY_LOCAL_MACHINE, names.synth) ||
            !synth.SetString("Description", kind.description)) {
            // The chain above stops at its first failure; this removes the entries of every class,
            // not just the one that failed.
            Unregister();
            return SELFREG_E_CLASS;
        }
    }
    return S_OK;
}

HRESULT FaultyRegistration::Unregister()
{
    HRESULT result = S_OK;
    for (const auto& kind : kFaultyClasses) {
        const KeyNames names = NamesOf(kind.clsid);
        // Both deletions run while the list is built, so a failure of the first does not keep the
        // second from being tried.
        for (const HRESULT status : {FromStatus(RegDeleteTreeA(HKEY_CLASSES_ROOT, names.server)),
                                     FromStatus(RegDeleteTreeA(HKEY_LOCAL_MACHINE, names.synth))}) {
            if (FAILED(status)) result = status;
        }
    }
    return result;
}
