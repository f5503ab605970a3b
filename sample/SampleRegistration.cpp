/*
 * Turns a class table into registry keys and removes them again. Registration writes a CLSID key
 * with its InprocServer32 subkey for each class, and a second key under HKEY_LOCAL_MACHINE for the
 * soft synths. If a write fails, the whole table is unregistered, so no half-written set stays
 * behind on purpose.
 */
#include "SampleRegistration.h"

#include <olectl.h>

#include <cstdio>

#include "RegistryKey.h"

namespace {

constexpr char kSoftSynths[] = "SOFTWARE\\Classes\\MfxSoftSynths";

struct ClsidText {
    // Two braces, four hyphens and 32 hex digits make 38 characters, plus the terminating null.
    char text[39];
};

ClsidText TextOf(const CLSID& id)
{
    ClsidText result{};
    std::snprintf(result.text, sizeof result.text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2],
                  id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    return result;
}

HRESULT FromStatus(LONG status)
{
    // A key that is already gone counts as removed, which lets Unregister run twice or after a
    // partial Register.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(status);
}

}  // namespace

HRESULT SampleRegistration::Register(HMODULE server, const Class* classes, size_t count)
{
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(server, path, MAX_PATH);
    // A path that does not fit is cut off and reported with the full buffer size, MAX_PATH, so
    // that length is refused rather than registering a truncated path.
    if (length == 0 || length >= MAX_PATH) return SELFREG_E_CLASS;
    return Register(path, classes, count);
}

HRESULT SampleRegistration::Register(const char* path, const Class* classes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const Class& entry = classes[i];
        char keyName[128];
        std::snprintf(keyName, sizeof keyName, "CLSID\\%s", TextOf(entry.clsid).text);
        RegistryKey classKey;
        RegistryKey serverKey;
        // The order matters: InprocServer32 is created beneath classKey, which must be open first,
        // and the first failure skips the rest.
        if (!classKey.Create(HKEY_CLASSES_ROOT, keyName) || !classKey.SetString(nullptr, entry.name) ||
            !serverKey.Create(classKey.Get(), "InprocServer32") || !serverKey.SetString(nullptr, path) ||
            !serverKey.SetString("ThreadingModel", "Both")) {
            // This removes the keys of every class in the table, including those an earlier
            // successful registration wrote.
            Unregister(classes, count);
            return SELFREG_E_CLASS;
        }
        if (entry.softSynth) {
            // The longest name built here is 31 characters of prefix and separator plus 38 of
            // CLSID, well within the 128 of keyName.
            std::snprintf(keyName, sizeof keyName, "%s\\%s", kSoftSynths, TextOf(entry.clsid).text);
            RegistryKey synth;
            if (!synth.Create(HKEY_LOCAL_MACHINE, keyName) || !synth.SetString("Description", entry.name)) {
                Unregister(classes, count);
                return SELFREG_E_CLASS;
            }
        }
    }
    return S_OK;
}

HRESULT SampleRegistration::Unregister(const Class* classes, size_t count)
{
    // A failure does not stop the loop, so as many keys as possible go; the last failure is the
    // one returned.
    HRESULT result = S_OK;
    for (size_t i = 0; i < count; ++i) {
        const Class& entry = classes[i];
        char keyName[128];
        std::snprintf(keyName, sizeof keyName, "CLSID\\%s", TextOf(entry.clsid).text);
        // The tree call removes the named key as well.
        HRESULT status = FromStatus(RegDeleteTreeA(HKEY_CLASSES_ROOT, keyName));
        if (FAILED(status)) result = status;
        if (entry.softSynth) {
            std::snprintf(keyName, sizeof keyName, "%s\\%s", kSoftSynths, TextOf(entry.clsid).text);
            status = FromStatus(RegDeleteTreeA(HKEY_LOCAL_MACHINE, keyName));
            if (FAILED(status)) result = status;
        }
    }
    return result;
}
