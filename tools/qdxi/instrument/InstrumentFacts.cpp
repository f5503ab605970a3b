/*
 * Probes one catalogue entry, from its registry key to the saving of its state, and puts the
 * findings into sentences. Probe runs its steps in a fixed order on a single InstrumentFacts and
 * hands it to the progress callback before each step, so the caller already has the earlier
 * findings if plug-in code hangs or ends the process. A failed registry or plug-in step leaves its
 * fields at their defaults and the probe goes on; a module that cannot be made ends it early.
 * FailureText reads the same fields afterwards, earliest cause first.
 */
#include "InstrumentFacts.h"

#include <strmif.h>

#include <algorithm>
#include <cstdio>

#include "ComPtr.h"
#include "HostSession.h"
#include "MessageBoxCloser.h"
#include "ModuleSession.h"
#include "RegistryKey.h"
#include "ValidateHostWindow.h"
#include "DxiContract.h"

namespace {

// Pages past this index are not asked for; no instrument has that many.
constexpr uint32_t kMaxPages = 8;

// A null name reads the key's default value. When the result is false, out is left as it was.
bool ReadString(HKEY key, const char* name, std::string& out)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return false;
    }
    // A registry string may be stored without its terminator; the extra zero byte ends the text in
    // that case.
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
    // The cast keeps a failure code, negative as an HRESULT, at eight digits: REGDB_E_CLASSNOTREG
    // becomes 0x80040154, ten characters and a terminator.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// A string of the version resource's first translation; VerQueryValue's
// length is trusted no further than the terminator it should end at.
std::string VersionString(const std::vector<char>& block, const char* translation, const char* name)
{
    const std::string path = std::string("\\StringFileInfo\\") + translation + "\\" + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), path.c_str(), &value, &length) || value == nullptr || length == 0) return "";
    const char* text = static_cast<const char*>(value);
    const char* end = static_cast<const char*>(block.data()) + block.size();
    // The value points into block, so the text is copied out before block goes. The scan stops at
    // the terminator, at the reported length or at the end of block, whichever comes first.
    if (text < block.data() || text >= end) return "";
    size_t size = 0;
    const size_t limit = std::min<size_t>(length, static_cast<size_t>(end - text));
    while (size < limit && text[size] != '\0') ++size;
    return std::string(text, size);
}

// Read as data: GetFileVersionInfo maps the file without running its code.
InstrumentFacts::Version ReadVersion(const std::string& path)
{
    InstrumentFacts::Version version;
    if (path.empty()) return version;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) return version;
    std::vector<char> block(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return version;
    // Set before any string is read, so a resource without strings is told apart from a file
    // without a resource.
    version.present = true;
    // The first translation the resource lists, else US English in Unicode.
    char translation[16] = "040904B0";
    void* pairs = nullptr;
    UINT length = 0;
    if (VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &pairs, &length) && pairs != nullptr &&
        length >= 2 * sizeof(WORD)) {
        // Each pair is a language and a code page, and the strings are filed under both in hex:
        // 0x0409 and 0x04B0 give 040904B0. The length test above makes sure one whole pair is
        // there.
        const WORD* words = static_cast<const WORD*>(pairs);
        std::snprintf(translation, sizeof translation, "%04X%04X", words[0], words[1]);
    }
    version.fileVersion = VersionString(block, translation, "FileVersion");
    version.productName = VersionString(block, translation, "ProductName");
    version.company = VersionString(block, translation, "CompanyName");
    if (version.fileVersion.empty()) {
        // No string table: the fixed part's numbers.
        VS_FIXEDFILEINFO* fixed = nullptr;
        if (VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length) && fixed != nullptr &&
            length >= sizeof *fixed && fixed->dwSignature == 0xFEEF04BD) {
            char text[48];
            // Each half holds two 16-bit numbers, the high one first: 0x00010002 and 0x00030004
            // give 1.2.3.4.
            std::snprintf(text, sizeof text, "%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS),
                          LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
            version.fileVersion = text;
        }
    }
    return version;
}

// The loader's own reason, which COM turns into a status of its own: its
// DLL is loaded here as COM loads it, and let go again at once.
DWORD LoadError(const std::string& path)
{
    if (path.empty()) return 0;
    // The altered search path makes the loader look for the DLL's own dependencies in the DLL's
    // folder, and needs a full path to do so. Loading runs the DLL's entry function, so this is
    // plug-in code. GetLastError has to be read before any other call can change it.
    const HMODULE library = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) return GetLastError();
    FreeLibrary(library);
    return 0;
}

template <typename Interface>
bool Answers(IBaseFilter* filter, const GUID& iid)
{
    ComPtr<Interface> face;
    // A success with a null pointer counts as no answer.
    return SUCCEEDED(filter->QueryInterface(iid, face.PutVoid())) && face;
}

}  // namespace

const char* InstrumentFacts::StepText(Step step)
{
    switch (step) {
    case Step::kRegistry: return "reading its registration";
    case Step::kPlugin: return "making the plug-in and asking for its interfaces";
    case Step::kModule: return "making a module through the adapter";
    case Step::kPages: return "opening its property pages";
    case Step::kState: return "saving its state";
    case Step::kEnd: return "ending the module";
    case Step::kDone: return "done";
    }
    return "";
}

// Returns the file that was found, not the text as registered, and an empty string when the key,
// its default value or the file is missing.
std::string InstrumentFacts::ServerPath(const std::string& clsid)
{
    RegistryKey server;
    std::string path;
    if (!server.OpenForRead(HKEY_CLASSES_ROOT, ("CLSID\\" + clsid + "\\InprocServer32").c_str()) ||
        !ReadString(server.Get(), nullptr, path)) {
        return "";
    }
    return FindServer(path);
}

InstrumentFacts InstrumentFacts::Probe(const HostSession& session, const CatalogueEntry& entry, const Progress& progress,
                                       bool openPages)
{
    InstrumentFacts f;
    f.description = entry.description;
    f.clsid = entry.clsid;
    // Over the whole probe: a box may come from any step, and none may wait for a person.
    MessageBoxCloser closer;
    // The box list is built anew from all the closer has seen so far; without the clear, earlier
    // boxes would be listed again at each step. The callback gets f itself by reference, so a
    // caller that wants to keep a stage of it has to copy it.
    const auto next = [&f, &progress, &closer](Step step) {
        f.boxes.clear();
        for (const auto& box : closer.Boxes()) f.boxes.push_back("\"" + box.text + "\" (" + box.caption + ")");
        if (progress) progress(f, step);
    };
    next(Step::kRegistry);

    RegistryKey server;
    if (server.OpenForRead(HKEY_CLASSES_ROOT, ("CLSID\\" + entry.clsid + "\\InprocServer32").c_str())) {
        // Set once the key opens, even if its values are missing. An empty server then passes
        // through FindServer and ReadVersion as an empty path and a version that is not present.
        f.registered = true;
        ReadString(server.Get(), nullptr, f.server);
        ReadString(server.Get(), "ThreadingModel", f.threadingModel);
        f.serverFound = FindServer(f.server);
        f.version = ReadVersion(f.serverFound);
    }
    next(Step::kPlugin);

    // The interfaces the adapter probes, asked of a plug-in of our own.
    CLSID clsid = {};
    // A CLSID's text is ASCII, so widening it one character at a time is enough. If it does not
    // parse, created keeps its E_FAIL and no plug-in is made here.
    std::wstring wide(entry.clsid.begin(), entry.clsid.end());
    if (SUCCEEDED(CLSIDFromString(wide.c_str(), &clsid))) {
        // The filter's scope closes before the module is made below, so the two are separate
        // tries: this one may fail or succeed whatever the adapter does.
        ComPtr<IBaseFilter> filter;
        f.created = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid());
        if (SUCCEEDED(f.created) && !filter) f.created = E_POINTER;  // success with no object
        // Loading the DLL again is done only after a failure, to learn a reason that created does
        // not carry.
        if (FAILED(f.created)) f.loadError = LoadError(f.serverFound);
        if (filter) {
            f.directRender = Answers<IDxiDirectRender>(filter.Get(), IID_IDxiDirectRender);
            f.eventSink = Answers<IDxiEventSink>(filter.Get(), IID_IDxiEventSink);
            f.persistent = Answers<IPersistStream>(filter.Get(), IID_IPersistStream);
        }
    }

    next(Step::kModule);
    void* made = session.CreateModule(entry.clsid);
    if (made == nullptr) {
        // The end is reported on this path too, so a caller that waits for kDone gets it with the
        // pages, state and fault still at their defaults.
        next(Step::kDone);
        return f;
    }
    f.moduleMade = true;
    {
        ModuleSession module(made, &session, nullptr, &f.floatingPoint);
        // After each step: a contained fault silences the plug-in from then on.
        const auto faultSoFar = [&f, &module]() {
            // The first fault found is kept; once there is one, the module is not asked again.
            if (f.fault.empty()) module.Fault(f.fault);
        };
        faultSoFar();
        next(Step::kPages);
        ValidateHostWindow host;
        for (uint32_t i = 0; i < kMaxPages; ++i) {
            // A missing page skips its index and does not end the loop, so a page at index 2 is
            // found even when index 1 has none.
            if (!module.HasEditorPage(i)) continue;
            Page page = {i, 0, 0};
            // The editor is opened only when pages are wanted and the host window exists. In the
            // other cases the page is still listed, at 0 x 0.
            if (HWND editor = openPages && host.Get() != nullptr ? module.OpenEditor(i, host.Get()) : nullptr) {
                RECT r = {};
                // The size has to be taken here, while the window is still alive; after
                // CloseEditor and DestroyWindow there may be nothing to measure.
                GetWindowRect(editor, &r);
                page.width = r.right - r.left;
                page.height = r.bottom - r.top;
                module.CloseEditor();
                DestroyWindow(editor);
                ValidateHostWindow::Pump();
            }
            f.pages.push_back(page);
        }
        faultSoFar();
        next(Step::kState);
        f.stateBytes = module.SaveState().size();
        faultSoFar();
        // Reported inside the block because the module's destructor runs at the closing brace: a
        // plug-in that hangs there is then seen under this step and not under kState.
        next(Step::kEnd);
    }
    // Read after the block, as the kept graphs are known only once the module has ended.
    f.keptGraphs = session.KeptGraphs();
    next(Step::kDone);
    return f;
}

std::string InstrumentFacts::VersionText() const
{
    if (!version.present) return "no version resource";
    std::string text = version.fileVersion.empty() ? "no file version" : version.fileVersion;
    if (!version.productName.empty()) text += " \"" + version.productName + "\"";
    if (!version.company.empty()) text += " by " + version.company;
    return text;
}

// The order of the tests matters. A missing DLL also makes created fail, so the file is asked
// about first; otherwise the reader would get a bare status code. The loader's reason comes before
// that code for the same cause, and the last sentence is reached only when the plug-in itself
// could be made.
std::string InstrumentFacts::FailureText() const
{
    if (moduleMade) return "";
    if (!registered) return "no InprocServer32 key for its CLSID: the instrument is listed but not registered as a COM class";
    if (serverFound.empty()) return "its DLL " + (server.empty() ? std::string("(no path registered)") : server) + " is not there";
    if (FAILED(created) && loadError != 0) return LoadErrorText() + ", so making it gave " + Hex(created);
    if (FAILED(created)) {
        std::string why = created == REGDB_E_CLASSNOTREG ? " (class not registered)"
                          : created == E_NOINTERFACE ? " (not a DirectShow filter)"
                          : created == E_POINTER ? " (success, but no object)"
                          : "";
        return "making it gave " + Hex(created) + why;
    }
    return "the adapter could not make a module of it";
}

std::string InstrumentFacts::LoadErrorText() const
{
    if (loadError == 0) return "";
    const std::string code = " (error " + std::to_string(loadError) + ")";
    switch (loadError) {
    case ERROR_DLL_INIT_FAILED: return "its DLL's entry function failed" + code;
    // Windows gives this same error for a missing dependency as for the DLL itself, so the text
    // has to allow for both.
    case ERROR_MOD_NOT_FOUND: return "its DLL, or a DLL it needs, is not there" + code;
    case ERROR_BAD_EXE_FORMAT: return "its DLL is not a 32-bit Windows DLL" + code;
    case ERROR_PROC_NOT_FOUND: return "a DLL it needs lacks a function it imports" + code;
    default: return "its DLL does not load" + code;
    }
}
