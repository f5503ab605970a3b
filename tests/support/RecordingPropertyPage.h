// A test property page: makes a real child window of the size it reports,
// records every IPropertyPage call in order into its PageRecord, and holds
// the site it is given from SetPageSite until Deactivate or its end (or,
// as its look says, until its end alone).
#pragma once

#include <ocidl.h>
#include <windows.h>

#include <string>
#include <vector>

#include "CUnknown.h"
#include "ComPtr.h"
#include "TestFault.h"

// Test page CLSIDs; any number of tests may register them.
inline constexpr CLSID CLSID_FirstTestPage = {0x5C0DE0E1, 0x7E57, 0x4A11, {0x9D, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x01}};
inline constexpr CLSID CLSID_SecondTestPage = {0x5C0DE0E1, 0x7E57, 0x4A11, {0x9D, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x02}};
// Listed by instruments, registered by nobody.
inline constexpr CLSID CLSID_MissingTestPage = {0x5C0DE0E1, 0x7E57, 0x4A11, {0x9D, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x0E, 0xFF}};

// The page's own window: a static control, or code of the page's own (a
// window class or a dialog procedure in this program, as a plug-in's are).
enum class PageWindowKind { kStatic, kOwnClass, kDialog };
// Logged as "name.Ping" by a page window of its own code.
inline constexpr UINT kPagePing = WM_APP + 7;

struct PageLook {
    std::string name;  // prefix of this page's calls in the record
    LONG width = 0;
    LONG height = 0;
    TestFault activateFault = TestFault::kNone;  // committed in Activate, once its window exists
    PageWindowKind window = PageWindowKind::kStatic;
    // A window of the page's own code writes to address 0x10 at this message.
    UINT faultMessage = 0;
    void (*onActivate)(HWND pageWindow) = nullptr;  // run in Activate once the window exists
    bool keepsSite = false;  // holds its site past Deactivate, until its end
};

// Shared by every page the test makes; outlives them.
struct PageRecord {
    std::vector<std::string> calls;  // "name.Method", in order
    int pagesAlive = 0;

    // What the last page was given.
    IPropertyPageSite* site = nullptr;  // as passed, not counted
    std::vector<IUnknown*> objects;
    HWND activateParent = nullptr;
    RECT activateRect = {};
    BOOL activateModal = -1;
    int showCommand = -1;
    HWND pageWindow = nullptr;  // the last page's own window
    // The title, document and help texts handed out by GetPageInfo.
    std::vector<void*> texts;
    // What the site's AddRef and Release answered the pages, in order.
    std::vector<LONG> siteCounts;
};

class RecordingPropertyPage final : public CUnknown, public IPropertyPage {
public:
    // Makes a page answering iid into out; keep, when given, takes a reference too.
    static HRESULT Create(const PageLook& look, PageRecord& record, REFIID iid, void** out,
                          ComPtr<RecordingPropertyPage>* keep = nullptr);

    QDX_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) noexcept override;

    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) noexcept override;
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL modal) noexcept override;
    HRESULT STDMETHODCALLTYPE Deactivate() noexcept override;
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) noexcept override;
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) noexcept override;
    HRESULT STDMETHODCALLTYPE Show(UINT command) noexcept override;
    HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) noexcept override;
    HRESULT STDMETHODCALLTYPE IsPageDirty() noexcept override;
    HRESULT STDMETHODCALLTYPE Apply() noexcept override;
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR helpDir) noexcept override;
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message) noexcept override;

    // Reports a change to its site, as a page does when the user edits; false
    // when it holds no site to tell.
    bool TellSite() noexcept;
    bool HoldsSite() const { return static_cast<bool>(site_); }

private:
    RecordingPropertyPage(const PageLook& look, PageRecord& record);
    ~RecordingPropertyPage() override;

    void Log(const char* method);
    static LRESULT CALLBACK OwnWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR CALLBACK OwnDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void OnOwnMessage(UINT message);
    HWND MakeOwnWindow(HWND parent, const RECT& area);
    void LetGoOfSite() noexcept;
    void DestroyOwnWindow() noexcept;

    PageLook look_;
    PageRecord& record_;
    ComPtr<IPropertyPageSite> site_;
    std::vector<ComPtr<IUnknown>> objects_;
    HWND window_ = nullptr;
};
