/*
 * Gathers the facts about one catalogue entry in three passes: the registry entry and its DLL, a
 * plug-in created directly through COM to see which interfaces it answers, then a module made by
 * the adapter, whose editor pages are measured and whose state is saved. A failed pass does not
 * stop the next one, so FailureText can afterwards name the earliest cause. Probe does not
 * initialise COM itself, so the calling thread must have it ready.
 */
#include "InstrumentFacts.h"

#include <strmif.h>

#include <cstdio>

#include "ComPtr.h"
#include "HostSession.h"
#include "MessageBoxCloser.h"
#include "ModuleSession.h"
#include "RegistryKey.h"
#include "ValidateHostWindow.h"
#include "engine/DxiContract.h"

namespace {

// Pages past this index are not asked for; no instrument has that many.
constexpr uint32_t kMaxPages = 8;

// Reads in two calls, the first for type and size only. A null name means the key's default value.
// On failure out keeps what it held, so the fields Probe fills stay empty.
bool ReadString(HKEY key, const char* name, std::string& out)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return false;
    }
    // A registry string may be stored without its terminating zero; the extra zeroed byte supplies
    // one, so 5 stored bytes get a 6-byte buffer.
    std::vector<char> text(size + 1, '\0');
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS) return false;
    out = text.data();
    if (type == REG_EXPAND_SZ) {
        char expanded[MAX_PATH * 2] = {};
        if (ExpandEnvironmentStringsA(out.c_str(), expanded, sizeof expanded) > 0) out = expanded;
    }
    return true;
}

// Where LoadLibrary would find the server: a bare name is searched for.
std::string FindServer(const std::string& path)
{
    if (path.empty()) return "";
    char found[MAX_PATH] = {};
    char* name = nullptr;
    if (SearchPathA(nullptr, path.c_str(), nullptr, sizeof found, found, &name) > 0) return found;
    return "";
}

std::string Hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

template <typename Interface>
bool Answers(IBaseFilter* filter, const GUID& iid)
{
    ComPtr<Interface> face;
    return SUCCEEDED(filter->QueryInterface(iid, face.PutVoid())) && face;
}

}  // namespace

InstrumentFacts InstrumentFacts::Probe(const HostSession& session, const CatalogueEntry& entry)
{
    InstrumentFacts f;
    f.description = entry.description;
    f.clsid = entry.clsid;

    RegistryKey server;
    if (server.OpenForRead(HKEY_CLASSES_ROOT, ("CLSID\\" + entry.clsid + "\\InprocServer32").c_str())) {
        f.registered = true;
        ReadString(server.Get(), nullptr, f.server);
        ReadString(server.Get(), "ThreadingModel", f.threadingModel);
        f.serverFound = FindServer(f.server);
    }

    // The interfaces the adapter probes, asked of a plug-in of our own.
    CLSID clsid = {};
    std::wstring wide(entry.clsid.begin(), entry.clsid.end());
    if (SUCCEEDED(CLSIDFromString(wide.c_str(), &clsid))) {
        ComPtr<IBaseFilter> filter;
        f.created = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid());
        if (SUCCEEDED(f.created) && !filter) f.created = E_POINTER;  // success with no object
        if (filter) {
            f.directRender = Answers<IDxiDirectRender>(filter.Get(), IID_IDxiDirectRender);
            f.eventSink = Answers<IDxiEventSink>(filter.Get(), IID_IDxiEventSink);
            f.persistent = Answers<IPersistStream>(filter.Get(), IID_IPersistStream);
        }
    }

    MessageBoxCloser closer;
    void* made = session.CreateModule(entry.clsid);
    // Copied out before the null check, so a failed load still reports its boxes.
    for (const auto& box : closer.Boxes()) f.boxes.push_back("\"" + box.text + "\" (" + box.caption + ")");
    if (made == nullptr) return f;
    f.moduleMade = true;
    ModuleSession module(made);
    ValidateHostWindow host;
    for (uint32_t i = 0; i < kMaxPages; ++i) {
        // Skips rather than stops, so a gap in the indices hides no later page.
        if (!module.HasEditorPage(i)) continue;
        Page page = {i, 0, 0};
        // Without a host window or an editor the page is still recorded, as 0 x 0.
        if (HWND editor = host.Get() != nullptr ? module.OpenEditor(i, host.Get()) : nullptr) {
            RECT r = {};
            GetWindowRect(editor, &r);
            // Measured while the window still exists. GetWindowRect gives screen coordinates, so
            // left 100 and right 740 make a width of 640.
            page.width = r.right - r.left;
            page.height = r.bottom - r.top;
            module.CloseEditor();
            DestroyWindow(editor);
            ValidateHostWindow::Pump();
        }
        f.pages.push_back(page);
    }
    f.stateBytes = module.SaveState().size();
    return f;
}

// Tests the causes in the order Probe met them and reports the first: a missing DLL is named as
// such, not as the creation error it leads to. When the CLSID text did not parse, created still
// holds E_FAIL and reads as 0x80004005.
std::string InstrumentFacts::FailureText() const
{
    if (moduleMade) return "";
    if (!registered) return "no InprocServer32 key for its CLSID: the instrument is listed but not registered as a COM class";
    if (serverFound.empty()) return "its DLL " + (server.empty() ? std::string("(no path registered)") : server) + " is not there";
    if (FAILED(created)) {
        std::string why = created == REGDB_E_CLASSNOTREG ? " (class not registered)"
                          : created == E_NOINTERFACE ? " (not a DirectShow filter)"
                          : created == E_POINTER ? " (success, but no object)"
                          : "";
        return "making it gave " + Hex(created) + why;
    }
    return "the adapter could not make a module of it";
}
