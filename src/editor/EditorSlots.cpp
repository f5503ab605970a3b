#include "editor/EditorSlots.h"

#include "OwnedWindow.h"
#include "containment/guard/PluginGuard.h"
#include "containment/AdapterImage.h"
#include "editor/EditorWindowClass.h"
#include "containment/windows/PluginWindows.h"

namespace {


// The plug-in's list of page CLSIDs. The array is the plug-in's task memory,
// given back on every path.
class PageList {
public:
    PageList(IBaseFilter* filter, PluginGuard& guard) noexcept
    {
        ComPtr<ISpecifyPropertyPages> specify;
        if (FAILED(guard.Query("QueryInterface", filter, IID_ISpecifyPropertyPages, specify))) {
            return;
        }
        if (FAILED(guard.Value("GetPages", E_FAIL, [&] { return specify->GetPages(&pages_); }))) {
            if (guard.Faulted()) pages_.pElems = nullptr;  // whatever is there is no array we could free
            pages_.cElems = 0;
        }
        guard.Release(specify);
    }
    ~PageList() { CoTaskMemFree(pages_.pElems); }
    PageList(const PageList&) = delete;
    PageList& operator=(const PageList&) = delete;

    // A count without an array names no page we could make.
    bool Has(uint32_t index) const noexcept { return pages_.pElems != nullptr && index < pages_.cElems; }
    const CLSID& At(uint32_t index) const noexcept { return pages_.pElems[index]; }

private:
    CAUUID pages_ = {0, nullptr};
};

}  // namespace

bool HasEditorPage(IBaseFilter* filter, uint32_t index, PluginGuard& guard) noexcept
{
    return PageList(filter, guard).Has(index);
}

HWND OpenEditor(IBaseFilter* filter, uint32_t index, HWND parent, IPropertyPageSite* site,
                ComPtr<IPropertyPage>& editorPage, PluginGuard& guard, PluginWindows& windows) noexcept
{
    const PageList pages(filter, guard);
    if (!pages.Has(index)) {
        return nullptr;
    }
    // Ours until it is handed to the host.
    OwnedWindow window(CreateWindowExA(WS_EX_NOPARENTNOTIFY, kEditorWindowClass, "ParamWindow", kEditorStyle, 0, 0,
                                         100, 100, parent, nullptr, LibraryInstance(), nullptr));
    if (window.Get() == nullptr) {
        return nullptr;
    }
    // The host should have closed the last editor; a page replaced while
    // active would keep our site and its window without being told.
    CloseEditor(editorPage, guard);
    const CLSID page = pages.At(index);
    if (FAILED(guard.Create("CoCreateInstance", page, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IPropertyPage,
                            editorPage))) {
        return nullptr;
    }

    IPropertyPage* const p = editorPage.Get();
    // The page's code may lie in a DLL of its own.
    windows.Adopt(p);
    guard.Call("SetPageSite", [&] { p->SetPageSite(site); });
    IUnknown* objects[] = {filter};
    guard.Call("SetObjects", [&] { p->SetObjects(1, objects); });

    PROPPAGEINFO info = {};
    info.cb = sizeof(info);
    if (guard.Call("GetPageInfo", [&] { p->GetPageInfo(&info); })) {
        CoTaskMemFree(info.pszTitle);
        CoTaskMemFree(info.pszDocString);
        CoTaskMemFree(info.pszHelpFile);
    }
    const LONG width = info.size.cx;
    const LONG height = info.size.cy;

    RECT area = {0, 0, width, height};
    guard.Call("Activate", [&] { p->Activate(window.Get(), &area, FALSE); });
    guard.Call("Show", [&] { p->Show(SW_SHOW); });
    if (guard.Faulted()) {
        // A page that faulted is given back unasked, and its window goes with ours.
        guard.Release(editorPage);
        return nullptr;
    }
    SetWindowPos(window.Get(), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
    // From here the window is the host's to show and destroy.
    return window.Release();
}

void CloseEditor(ComPtr<IPropertyPage>& editorPage, PluginGuard& guard) noexcept
{
    if (editorPage) {
        IPropertyPage* const page = editorPage.Get();
        guard.Call("Deactivate", [page] { page->Deactivate(); });
        guard.Release(editorPage);
    }
}
