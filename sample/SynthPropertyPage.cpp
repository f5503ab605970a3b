/*
 * Runs the editor dialog between its host and the filter's ISynthControl. SetObjects supplies the
 * control and Activate the dialog, in either order, and ShowParameters fills the dialog once both
 * are there. After that an edit runs from DialogProc to TakeControls, which reads the whole dialog
 * and hands it to the filter. Much hangs on dialog_: Show and Move fail without it, and DialogProc
 * ignores messages until it is set. A separate short-lived dialog serves only to measure the page
 * for GetPageInfo.
 */
#include "SynthPropertyPage.h"

#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

#include "SampleModule.h"
#include "SynthPageIds.h"

namespace {

// In the order of the Waveform values, since the list index is cast to and from that enum: index 2
// is Square.
const char* const kWaveformNames[SynthParameters::kWaveformCount] = {"Sine", "Saw", "Square", "Triangle"};

LPOLESTR TaskMemCopy(const wchar_t* text)
{
    // The copy is in task memory because whoever receives it frees it with CoTaskMemFree. The
    // terminator is counted, so 12 characters take 26 bytes.
    const size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (copy != nullptr) std::memcpy(copy, text, bytes);
    return copy;
}

// A dialog that only exists to be measured.
INT_PTR CALLBACK MeasureProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

void SetTrackbar(HWND dialog, int id, UINT low, UINT high, UINT value)
{
    // No redraw until the position is set, when the new range is complete.
    SendDlgItemMessageA(dialog, id, TBM_SETRANGEMIN, FALSE, static_cast<LPARAM>(low));
    SendDlgItemMessageA(dialog, id, TBM_SETRANGEMAX, FALSE, static_cast<LPARAM>(high));
    SendDlgItemMessageA(dialog, id, TBM_SETPOS, TRUE, static_cast<LPARAM>(value));
}

uint32_t TrackbarValue(HWND dialog, int id)
{
    return static_cast<uint32_t>(SendDlgItemMessageA(dialog, id, TBM_GETPOS, 0, 0));
}

void SetLabel(HWND dialog, int id, uint32_t value, const char* unit)
{
    char text[32];
    std::snprintf(text, sizeof text, "%u %s", static_cast<unsigned>(value), unit);
    SetDlgItemTextA(dialog, id, text);
}

void ShowLabels(HWND dialog, const SynthParameters& parameters)
{
    SetLabel(dialog, IDC_ATTACK_VALUE, parameters.attackMs, "ms");
    SetLabel(dialog, IDC_RELEASE_VALUE, parameters.releaseMs, "ms");
    SetLabel(dialog, IDC_VOLUME_VALUE, parameters.volumePercent, "%");
}

}  // namespace

HRESULT SynthPropertyPage::Create(IUnknown* outer, REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* page = new (std::nothrow) SynthPropertyPage();
    if (page == nullptr) return E_OUTOFMEMORY;
    // This reference carries the page through the query. If the interface is refused, the release
    // below destroys the page; otherwise the caller's own reference keeps it.
    page->NonDelegatingAddRef();
    const HRESULT result = page->NonDelegatingQueryInterface(iid, out);
    page->NonDelegatingRelease();
    return result;
}

SynthPropertyPage::SynthPropertyPage() : CUnknown(L"SynthPropertyPage", nullptr) { SampleModule::ObjectCreated(); }

SynthPropertyPage::~SynthPropertyPage()
{
    // The dialog goes first: its procedure must not meet a half-destroyed page.
    dialog_.Reset();
    SampleModule::ObjectDestroyed();
}

HRESULT STDMETHODCALLTYPE SynthPropertyPage::NonDelegatingQueryInterface(REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IPropertyPage)) return GetInterface(static_cast<IPropertyPage*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT STDMETHODCALLTYPE SynthPropertyPage::SetPageSite(IPropertyPageSite* site) noexcept
{
    site_ = ComPtr<IPropertyPageSite>(site, kAddRef);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SynthPropertyPage::Activate(HWND parent, LPCRECT rect, BOOL /*modal*/) noexcept
{
    if (rect == nullptr) return E_POINTER;
    if (parent == nullptr || !IsWindow(parent)) return E_INVALIDARG;
    const INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
    // Registers the trackbar class; a dialog whose template names an unregistered class cannot be
    // created.
    InitCommonControlsEx(&controls);
    dialog_.Reset();
    HWND dialog = CreateDialogParamA(SampleModule::Instance(), MAKEINTRESOURCEA(IDD_SYNTH_PAGE), parent, DialogProc,
                                     reinterpret_cast<LPARAM>(this));
    if (dialog == nullptr) return E_FAIL;
    // From here DialogProc accepts this dialog's messages; those sent during creation found
    // dialog_ empty.
    dialog_.Reset(dialog);

    for (const char* name : kWaveformNames) SendDlgItemMessageA(dialog, IDC_WAVEFORM, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    SetTrackbar(dialog, IDC_ATTACK, SynthParameters::kMinAttackMs, SynthParameters::kMaxAttackMs, SynthParameters::kMinAttackMs);
    SetTrackbar(dialog, IDC_RELEASE, SynthParameters::kMinReleaseMs, SynthParameters::kMaxReleaseMs, SynthParameters::kMinReleaseMs);
    SetTrackbar(dialog, IDC_VOLUME, 0, SynthParameters::kMaxVolumePercent, 0);
    // Comes after the names and ranges: a selection needs its entry in the list, and a trackbar
    // clamps a position to its range.
    ShowParameters();
    MoveWindow(dialog, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, FALSE);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SynthPropertyPage::Deactivate() noexcept
{
    dialog_.Reset();
    return S_OK;
}

SIZE SynthPropertyPage::PageSize()
{
    // Stays 0 by 0 if the dialog cannot be created or measured.
    SIZE size = {0, 0};
    OwnedWindow probe;
    probe.Reset(CreateDialogParamA(SampleModule::Instance(), MAKEINTRESOURCEA(IDD_SYNTH_PAGE), GetDesktopWindow(),
                                   MeasureProc, 0));
    RECT bounds;
    if (probe.Get() != nullptr && GetWindowRect(probe.Get(), &bounds)) {
        size.cx = bounds.right - bounds.left;
        size.cy = bounds.bottom - bounds.top;
    }
    return size;
}

HRESULT STDMETHODCALLTYPE SynthPropertyPage::GetPageInfo(PROPPAGEINFO* info) noexcept
{
    if (info == nullptr) return E_POINTER;
    info->cb = sizeof *info;
    info->pszTitle = TaskMemCopy(L"Sample Synth");
    info->pszDocString = TaskMemCopy(L"Waveform, envelope and volume of the sample synth");
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    info->size = PageSize();
    // Both strings or neither: on failure the one that was allocated is freed, and CoTaskMemFree
    // accepts a null pointer for the other.
    if (info->pszTitle == nullptr || info->pszDocString == nullptr) {
        CoTaskMemFree(info->pszTitle);
        CoTaskMemFree(info->pszDocString);
        info->pszTitle = info->pszDocString = nullptr;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SynthPropertyPage::SetObjects(ULONG count, IUnknown** objects) noexcept
{
    // No objects means let go of the filter; an open dialog stays, but its edits go nowhere.
    if (count == 0) {
        control_ = nullptr;
        return S_OK;
    }
    if (objects == nullptr || objects[0] == nullptr) return E_POINTER;
    // Only the first object counts. It is queried into a local, so a refused object leaves the
    // earlier control in place.
    ComPtr<ISynthControl> control;
    const HRESULT result = objects[0]->QueryInterface(IID_ISynthControl, control.PutVoid());
    if (FAILED(result)) return E_NOINTERFACE;
    control_ = std::move(control);
    ShowParameters();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SynthPropertyPage::Show(UINT command) noexcept
{
    if (dialog_.Get() == nullptr) return E_UNEXPECTED;
    ShowWindow(dialog_.Get(), static_cast<int>(command));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SynthPropertyPage::Move(LPCRECT rect) noexcept
{
    if (rect == nullptr) return E_POINTER;
    if (dialog_.Get() == nullptr) return E_UNEXPECTED;
    MoveWindow(dialog_.Get(), rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
    return S_OK;
}

// Never dirty: TakeControls passes edits on as they happen, which is also why Apply does nothing.
HRESULT STDMETHODCALLTYPE SynthPropertyPage::IsPageDirty() noexcept { return S_FALSE; }

HRESULT STDMETHODCALLTYPE SynthPropertyPage::Apply() noexcept { return S_OK; }

HRESULT STDMETHODCALLTYPE SynthPropertyPage::Help(LPCOLESTR /*helpDirectory*/) noexcept { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE SynthPropertyPage::TranslateAccelerator(MSG* message) noexcept
{
    if (message == nullptr) return E_POINTER;
    if (dialog_.Get() == nullptr) return S_FALSE;
    // Gives the dialog its Tab and arrow keys; S_FALSE tells the host to process the message
    // itself.
    return IsDialogMessageA(dialog_.Get(), message) ? S_OK : S_FALSE;
}

void SynthPropertyPage::ShowParameters()
{
    HWND dialog = dialog_.Get();
    // Either half may still be absent here; Activate and SetObjects each call again when they
    // bring theirs.
    if (dialog == nullptr || !control_) return;
    SynthParameters parameters;
    if (FAILED(control_->GetParameters(&parameters))) return;
    // TakeControls returns at once while this is set. Otherwise a notification from a half-updated
    // dialog could send the filter a mix of old and new settings.
    showing_ = true;
    SendDlgItemMessageA(dialog, IDC_WAVEFORM, CB_SETCURSEL, static_cast<WPARAM>(parameters.waveform), 0);
    SendDlgItemMessageA(dialog, IDC_ATTACK, TBM_SETPOS, TRUE, static_cast<LPARAM>(parameters.attackMs));
    SendDlgItemMessageA(dialog, IDC_RELEASE, TBM_SETPOS, TRUE, static_cast<LPARAM>(parameters.releaseMs));
    SendDlgItemMessageA(dialog, IDC_VOLUME, TBM_SETPOS, TRUE, static_cast<LPARAM>(parameters.volumePercent));
    ShowLabels(dialog, parameters);
    showing_ = false;
}

void SynthPropertyPage::TakeControls()
{
    HWND dialog = dialog_.Get();
    if (dialog == nullptr || showing_ || !control_) return;
    SynthParameters parameters;
    const LRESULT waveform = SendDlgItemMessageA(dialog, IDC_WAVEFORM, CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL gives -1 with nothing selected; the default, Saw, then stands.
    if (waveform >= 0) parameters.waveform = static_cast<Waveform>(waveform);
    parameters.attackMs = TrackbarValue(dialog, IDC_ATTACK);
    parameters.releaseMs = TrackbarValue(dialog, IDC_RELEASE);
    parameters.volumePercent = TrackbarValue(dialog, IDC_VOLUME);
    // The labels follow only what the filter accepted.
    if (SUCCEEDED(control_->SetParameters(&parameters))) ShowLabels(dialog, parameters);
}

INT_PTR CALLBACK SynthPropertyPage::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        // lParam is the page pointer Activate passed; later messages find it here.
        SetWindowLongPtrA(dialog, GWLP_USERDATA, lParam);
        return TRUE;
    }
    // Not counted: the page owns the dialog and destroys it before it goes.
    auto* page = reinterpret_cast<SynthPropertyPage*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
    // The page is null for messages before WM_INITDIALOG, and the second test fails until Activate
    // has stored the handle.
    if (page == nullptr || page->dialog_.Get() != dialog) return FALSE;
    switch (message) {
    case WM_HSCROLL:
        // TakeControls reads every control, so it does not matter which trackbar moved.
        page->TakeControls();
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_WAVEFORM && HIWORD(wParam) == CBN_SELCHANGE) {
            page->TakeControls();
            return TRUE;
        }
        break;
    default:
        break;
    }
    return FALSE;
}
