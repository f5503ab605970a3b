/*
 * Implements a property page that appends "name.Method" to the test's PageRecord on each
 * IPropertyPage call and then does the small amount of real work the call needs. Activate makes
 * the window that Show, Deactivate and the destructor later act on, and SetPageSite takes the site
 * that TellSite reports to. For the two window kinds with code of their own, messages come back
 * through static procedures, which find the page by a pointer stored in the window and pass them
 * to OnOwnMessage. The record is held by reference and written to even in the destructor, so it
 * has to outlive the page.
 */
#include "RecordingPropertyPage.h"

#include <cstring>
#include <cwchar>
#include <new>

namespace {

// Copies into COM task memory, because the caller of GetPageInfo frees the texts with
// CoTaskMemFree. The terminator is counted: "page.hlp" is 9 characters, 18 bytes. Null when the
// allocation fails.
LPOLESTR TaskText(const wchar_t* text)
{
    const size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (copy != nullptr) memcpy(copy, text, bytes);
    return copy;
}

constexpr wchar_t kOwnWindowClass[] = L"QuillTestPageWindow";

// A child dialog with no controls, as a page's resource would make it.
struct EmptyDialog {
    // The three words must directly follow the header, as the dialog template format lays them
    // out. Zero in each means no menu, the standard dialog class and an empty title.
    DLGTEMPLATE header;
    WORD menu, windowClass, title;
};

}  // namespace

HRESULT RecordingPropertyPage::Create(const PageLook& look, PageRecord& record, REFIID iid, void** out,
                                      ComPtr<RecordingPropertyPage>* keep)
{
    auto* page = new (std::nothrow) RecordingPropertyPage(look, record);
    if (page == nullptr) return E_OUTOFMEMORY;
    // The page starts at a count of 0, so this reference keeps it alive through the query. When
    // the query fails and keep took nothing, the release below destroys the page.
    page->NonDelegatingAddRef();
    if (keep != nullptr) *keep = ComPtr<RecordingPropertyPage>(page, kAddRef);
    const HRESULT hr = page->NonDelegatingQueryInterface(iid, out);
    page->NonDelegatingRelease();
    return hr;
}

RecordingPropertyPage::RecordingPropertyPage(const PageLook& look, PageRecord& record)
    : CUnknown(L"RecordingPropertyPage", nullptr), look_(look), record_(record)
{
    ++record_.pagesAlive;
}

RecordingPropertyPage::~RecordingPropertyPage()
{
    // The window goes while the page is still whole, since DestroyWindow sends messages that come
    // back into OnOwnMessage. The site is released here by hand, as the ComPtr's own release would
    // leave no count in the record.
    Log("Destroyed");
    DestroyOwnWindow();
    LetGoOfSite();
    --record_.pagesAlive;
}

HRESULT STDMETHODCALLTYPE RecordingPropertyPage::NonDelegatingQueryInterface(REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IPropertyPage)) return GetInterface(static_cast<IPropertyPage*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

void RecordingPropertyPage::Log(const char* method)
{
    record_.calls.push_back(look_.name + "." + method);
}

void RecordingPropertyPage::LetGoOfSite() noexcept
{
    // Detach empties site_ first, so the ComPtr does not release the same reference again.
    if (site_) {
        // The count the site answers is what the test checks.
        record_.siteCounts.push_back(static_cast<LONG>(site_.Detach()->Release()));
    }
}

void RecordingPropertyPage::DestroyOwnWindow() noexcept
{
    if (window_ != nullptr) {
        DestroyWindow(window_);
        window_ = nullptr;
    }
}

HRESULT STDMETHODCALLTYPE RecordingPropertyPage::SetPageSite(IPropertyPageSite* site) noexcept
{
    Log("SetPageSite");
    record_.site = site;
    // The old site's count is recorded before the new one's, and a null site only releases. AddRef
    // is called by hand to catch its answer; the ComPtr then adopts that reference instead of
    // adding another.
    LetGoOfSite();
    if (site != nullptr) {
        record_.siteCounts.push_back(static_cast<LONG>(site->AddRef()));
        site_ = ComPtr<IPropertyPageSite>(site, kAdoptRef);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordingPropertyPage::Activate(HWND parent, LPCRECT rect, BOOL modal) noexcept
{
    Log("Activate");
    record_.activateParent = parent;
    record_.activateModal = modal;
    // All -1 marks a null rect in the record, while the window itself falls back to the look's
    // size at the origin.
    record_.activateRect = rect != nullptr ? *rect : RECT{-1, -1, -1, -1};
    // A second Activate without a Deactivate replaces the window instead of leaving two.
    DestroyOwnWindow();
    const RECT area = rect != nullptr ? *rect : RECT{0, 0, look_.width, look_.height};
    window_ = MakeOwnWindow(parent, area);
    record_.pageWindow = window_;
    // The window is already in the record when the hook and then the fault run, so a test can
    // still find it after a fault.
    if (look_.onActivate != nullptr && window_ != nullptr) look_.onActivate(window_);
    CommitFault(look_.activateFault);
    return window_ != nullptr ? S_OK : E_FAIL;
}

HRESULT STDMETHODCALLTYPE RecordingPropertyPage::Deactivate() noexcept
{
    Log("Deactivate");
    DestroyOwnWindow();
    if (!look_.keepsSite) LetGoOfSite();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordingPropertyPage::GetPageInfo(PROPPAGEINFO* info) noexcept
{
    Log("GetPageInfo");
    if (info == nullptr) return E_POINTER;
    // Widens char by char, which is right for ASCII names only.
    const std::wstring title(look_.name.begin(), look_.name.end());
    info->cb = sizeof(*info);
    info->pszTitle = TaskText(title.c_str());
    info->size = SIZE{look_.width, look_.height};
    info->pszDocString = TaskText(L"A page that records its calls");
    info->pszHelpFile = TaskText(L"page.hlp");
    info->dwHelpContext = 0;
    // Only the addresses are kept. The texts belong to the caller, who may have freed them by the
    // time the record is looked at.
    record_.texts = {info->pszTitle, info->pszDocString, info->pszHelpFile};
    return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordingPropertyPage::SetObjects(ULONG count, IUnknown** objects) noexcept
{
    Log("SetObjects");
    // Both lists are emptied before the arguments are checked, so a count of 0 releases the
    // objects held so far, and so does a call that ends in E_POINTER. The record keeps bare
    // pointers; objects_ holds the references.
    record_.objects.clear();
    objects_.clear();
    if (count != 0 && objects == nullptr) return E_POINTER;
    for (ULONG i = 0; i < count; ++i) {
        record_.objects.push_back(objects[i]);
        objects_.emplace_back(objects[i], kAddRef);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordingPropertyPage::Show(UINT command) noexcept
{
    Log("Show");
    record_.showCommand = static_cast<int>(command);
    if (window_ != nullptr) ShowWindow(window_, static_cast<int>(command));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordingPropertyPage::Move(LPCRECT) noexcept
{
    Log("Move");
    return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordingPropertyPage::IsPageDirty() noexcept
{
    Log("IsPageDirty");
    // S_FALSE means nothing to apply, and it stays the answer even after TellSite has reported the
    // page dirty.
    return S_FALSE;
}

HRESULT STDMETHODCALLTYPE RecordingPropertyPage::Apply() noexcept
{
    Log("Apply");
    return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordingPropertyPage::Help(LPCOLESTR) noexcept
{
    Log("Help");
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE RecordingPropertyPage::TranslateAccelerator(MSG*) noexcept
{
    Log("TranslateAccelerator");
    return S_FALSE;
}

bool RecordingPropertyPage::TellSite() noexcept
{
    if (!site_) return false;
    site_->OnStatusChange(PROPPAGESTATUS_DIRTY);
    return true;
}

HWND RecordingPropertyPage::MakeOwnWindow(HWND parent, const RECT& area)
{
    const std::wstring title(look_.name.begin(), look_.name.end());
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    // The rect holds edges, but window creation wants a size: {10, 20, 310, 220} becomes 300 by
    // 200 at (10, 20). None of the windows below has WS_VISIBLE, so each is made hidden.
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    switch (look_.window) {
    case PageWindowKind::kStatic:
        return CreateWindowExW(0, L"STATIC", title.c_str(), WS_CHILD, area.left, area.top, width, height, parent,
                               nullptr, instance, nullptr);
    case PageWindowKind::kOwnClass: {
        // Registered once per process, on first use, since registering the same name again would
        // fail. All pages share the class, so each window gets its page through the last creation
        // parameter.
        static const ATOM registered = [instance] {
            WNDCLASSW windowClass = {};
            windowClass.lpfnWndProc = &RecordingPropertyPage::OwnWindowProc;
            windowClass.hInstance = instance;
            windowClass.lpszClassName = kOwnWindowClass;
            return RegisterClassW(&windowClass);
        }();
        static_cast<void>(registered);
        return CreateWindowExW(0, kOwnWindowClass, title.c_str(), WS_CHILD, area.left, area.top, width, height, parent,
                               nullptr, instance, this);
    }
    case PageWindowKind::kDialog: {
        EmptyDialog dialog = {};
        dialog.header.style = WS_CHILD | DS_CONTROL;
        const HWND window = CreateDialogIndirectParamW(instance, &dialog.header, parent,
                                                       &RecordingPropertyPage::OwnDialogProc, reinterpret_cast<LPARAM>(this));
        // The template's size is zero and would be read in dialog units, so the pixel area is set
        // afterwards.
        if (window != nullptr) MoveWindow(window, area.left, area.top, width, height, FALSE);
        return window;
    }
    }
    return nullptr;
}

void RecordingPropertyPage::OnOwnMessage(UINT message)
{
    // Logged before the fault check, so a ping that is also the fault message still leaves its
    // entry.
    if (message == kPagePing) Log("Ping");
    if (message == look_.faultMessage) CommitFault(TestFault::kAccessViolation);
}

LRESULT CALLBACK RecordingPropertyPage::OwnWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        // Stored before the lookup below, so the page sees WM_NCCREATE too.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    // Messages before WM_NCCREATE find no page yet.
    if (auto* page = reinterpret_cast<RecordingPropertyPage*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
        page->OnOwnMessage(message);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

INT_PTR CALLBACK RecordingPropertyPage::OwnDialogProc(HWND window, UINT message, WPARAM, LPARAM lParam)
{
    // Messages sent before WM_INITDIALOG find a null slot and are passed over.
    if (message == WM_INITDIALOG) SetWindowLongPtrW(window, DWLP_USER, lParam);
    if (auto* page = reinterpret_cast<RecordingPropertyPage*>(GetWindowLongPtrW(window, DWLP_USER))) {
        page->OnOwnMessage(message);
    }
    // TRUE lets the system set the initial focus; FALSE leaves other messages to the default
    // dialog handling.
    return message == WM_INITDIALOG ? TRUE : FALSE;
}
