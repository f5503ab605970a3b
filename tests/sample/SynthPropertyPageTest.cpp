/*
 * Takes the synth's property page through its whole life against a real filter and a hidden parent
 * window: site, objects, page info, activation, control changes, move, deactivation and release.
 * The order matters, as the page needs its objects before its dialog can open on their settings.
 * Changes made in the dialog are read back through the filter's ISynthControl, and reference
 * counts at the end show that the page let go of what it was given.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <ocidl.h>
#include <olectl.h>
#include <strmif.h>

#include "DialogTemplatePixels.h"
#include "ISynthControl.h"
#include "SampleClsids.h"
#include "SampleLibrary.h"
#include "SynthPageIds.h"
#include "TestHostSite.h"

namespace {

// A page site that only counts what the page holds of it.
class CountingPageSite final : public IPropertyPageSite {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IPropertyPageSite)) return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refCount); }
    // Reaching zero deletes nothing, because the site lives on the test's stack.
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refCount); }
    HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* locale) override
    {
        *locale = GetUserDefaultLCID();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

    // Starts with the test's own reference, so it reads 1 again once the page has released the
    // site.
    LONG refCount = 1;
};

// A top-level window that is created without WS_VISIBLE and destroyed with this object, also when
// a failed ASSERT leaves the test early.
class HostWindow {
public:
    HostWindow()
        : window_(CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr))
    {
        EXPECT_NE(window_, nullptr) << GetLastError();
    }
    ~HostWindow() { DestroyWindow(window_); }
    HWND Get() const { return window_; }

private:
    HWND window_;
};

SynthParameters ParametersOf(const ComPtr<ISynthControl>& control)
{
    SynthParameters parameters;
    EXPECT_EQ(control->GetParameters(&parameters), S_OK);
    return parameters;
}

TEST(SynthPropertyPage, ItsDialogSitsInTheParentAtItsSizeAndChangesTheSound)
{
    // Declared first and so destroyed last, after the pointers to the objects it created.
    SampleLibrary library;
    ComPtr<IBaseFilter> filter = library.Create<IBaseFilter>(CLSID_SampleSynth, IID_IBaseFilter);
    ComPtr<IPropertyPage> page = library.Create<IPropertyPage>(CLSID_SampleSynthPage, IID_IPropertyPage);
    ASSERT_TRUE(filter && page);
    ComPtr<ISynthControl> control;
    ASSERT_EQ(filter.As(IID_ISynthControl, control), S_OK);
    ComPtr<IPropertyPage2> page2;
    EXPECT_EQ(page.As(IID_IPropertyPage2, page2), E_NOINTERFACE);

    CountingPageSite site;
    EXPECT_EQ(page->SetPageSite(&site), S_OK);
    TestHostSite stranger;
    IUnknown* strangers[] = {&stranger};
    EXPECT_EQ(page->SetObjects(1, strangers), E_NOINTERFACE);
    // The refused object must not keep a reference from the failed attempt.
    EXPECT_EQ(stranger.refCount, 1);
    IUnknown* objects[] = {filter.Get()};
    ASSERT_EQ(page->SetObjects(1, objects), S_OK);

    PROPPAGEINFO info = {};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_NE(info.pszTitle, nullptr);
    // Its template's dialog units in this prefix's dialog font.
    const SIZE expected = DialogTemplatePixels::SamplePage();
    // Without this, a failed measurement of zero would match a page that reports no size.
    ASSERT_GT(expected.cx, 0);
    EXPECT_EQ(info.size.cx, expected.cx);
    EXPECT_EQ(info.size.cy, expected.cy);
    // The page allocates these strings and the caller frees them. CoTaskMemFree accepts null, so a
    // page may leave some of them out.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);

    HostWindow parent;
    const RECT rect = {0, 0, info.size.cx, info.size.cy};
    ASSERT_EQ(page->Activate(parent.Get(), &rect, FALSE), S_OK);
    // The parent was created without children, so its first child is the page's dialog.
    HWND dialog = GetWindow(parent.Get(), GW_CHILD);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(GetParent(dialog), parent.Get());
    RECT client = {};
    GetClientRect(dialog, &client);
    // A client area as large as the whole rectangle means that no caption or border takes room
    // from the page.
    EXPECT_EQ(client.right, info.size.cx);
    EXPECT_EQ(client.bottom, info.size.cy);
    // The host window is never shown, so the dialog's own style tells.
    EXPECT_EQ(GetWindowLongA(dialog, GWL_STYLE) & WS_VISIBLE, 0);
    EXPECT_EQ(page->Show(SW_SHOW), S_OK);
    EXPECT_NE(GetWindowLongA(dialog, GWL_STYLE) & WS_VISIBLE, 0);

    // The controls open on the filter's settings.
    const SynthParameters initial = ParametersOf(control);
    // The list index is compared directly with the enum value, so the entries must stand in the
    // order of Waveform.
    EXPECT_EQ(SendDlgItemMessageA(dialog, IDC_WAVEFORM, CB_GETCURSEL, 0, 0), static_cast<LRESULT>(initial.waveform));
    EXPECT_EQ(SendDlgItemMessageA(dialog, IDC_RELEASE, TBM_GETPOS, 0, 0), static_cast<LRESULT>(initial.releaseMs));

    struct Move {
        const char* name;
        int id;
        int value;
        uint32_t (*read)(const SynthParameters&);
    };
    const Move moves[] = {
        {"waveform", IDC_WAVEFORM, 0, [](const SynthParameters& p) { return static_cast<uint32_t>(p.waveform); }},
        {"attack", IDC_ATTACK, 750, [](const SynthParameters& p) { return p.attackMs; }},
        {"release", IDC_RELEASE, 2500, [](const SynthParameters& p) { return p.releaseMs; }},
        {"volume", IDC_VOLUME, 33, [](const SynthParameters& p) { return p.volumePercent; }},
    };
    for (const auto& m : moves) {
        HWND item = GetDlgItem(dialog, m.id);
        if (m.id == IDC_WAVEFORM) {
            // Setting a control by message does not notify its parent, so the test sends the
            // notification a user's action would cause, here and for the sliders.
            SendMessageA(item, CB_SETCURSEL, static_cast<WPARAM>(m.value), 0);
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(m.id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(item));
        } else {
            SendMessageA(item, TBM_SETPOS, TRUE, m.value);
            SendMessageA(dialog, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, m.value), reinterpret_cast<LPARAM>(item));
        }
        // Read back before Apply is called: moving the release slider to 2500 must give the filter
        // 2500 ms right away.
        EXPECT_EQ(m.read(ParametersOf(control)), static_cast<uint32_t>(m.value)) << m.name;
    }
    ComPtr<IPersistStream> persist;
    filter.As(IID_IPersistStream, persist);
    // S_OK means that the filter has unsaved changes; S_FALSE would mean none.
    EXPECT_EQ(persist->IsDirty(), S_OK);
    // Changes take effect at once, so the page never has anything to apply.
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(page->Help(nullptr), E_NOTIMPL);
    EXPECT_EQ(page->TranslateAccelerator(nullptr), E_POINTER);

    // Right and bottom are edges, not a size, so the offset is added to keep the dialog's size
    // unchanged.
    const RECT moved = {10, 20, 10 + info.size.cx, 20 + info.size.cy};
    EXPECT_EQ(page->Move(&moved), S_OK);
    RECT window = {};
    GetWindowRect(dialog, &window);
    POINT origin = {window.left, window.top};
    // GetWindowRect answers in screen coordinates, while Move took the parent's client
    // coordinates.
    ScreenToClient(parent.Get(), &origin);
    EXPECT_EQ(origin.x, 10);
    EXPECT_EQ(origin.y, 20);

    EXPECT_EQ(page->Deactivate(), S_OK);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(page->Show(SW_SHOW), E_UNEXPECTED);
    // An empty set makes the page drop the filter, and a null site makes it release the site. Both
    // must happen before the counts are checked.
    EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(page->SetPageSite(nullptr), S_OK);
    EXPECT_EQ(site.refCount, 1);
    page.Reset();
    control.Reset();
    persist.Reset();
    filter.Reset();
    // Holds only after the pointers above are reset, since a living object keeps the library in
    // use.
    EXPECT_EQ(library.CanUnloadNow(), S_OK);
}

}  // namespace
