// The sample synth's editor: an OLE property page whose dialog changes the
// sound of the filter it is given at once, so there is never anything to apply.
#pragma once

#include <ocidl.h>

#include "CUnknown.h"
#include "ComPtr.h"
#include "ISynthControl.h"
#include "OwnedWindow.h"

class SynthPropertyPage final : public IPropertyPage, public CUnknown {
public:
    static HRESULT Create(IUnknown* outer, REFIID iid, void** out) noexcept;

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
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR helpDirectory) noexcept override;
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message) noexcept override;

private:
    SynthPropertyPage();
    ~SynthPropertyPage() override;

    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    // The dialog's size in pixels, from its template in dialog units.
    static SIZE PageSize();
    // Puts the filter's settings into the controls.
    void ShowParameters();
    // Gives the filter what the controls now say.
    void TakeControls();

    ComPtr<IPropertyPageSite> site_;
    ComPtr<ISynthControl> control_;
    OwnedWindow dialog_;
    // Set while ShowParameters moves the controls, whose notifications are then not edits.
    bool showing_ = false;
};
