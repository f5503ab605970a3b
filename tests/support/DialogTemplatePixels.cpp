/*
 * Finds a dialog's pixel size by building it: the library is loaded, its template copied and
 * stripped of controls, and a dialog made from the copy, whose font then converts the template's
 * units. A failure at any step gives {0, 0}, which SamplePageText prints as "0 x 0".
 */
#include "DialogTemplatePixels.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "AdapterLibrary.h"
#include "OwnedWindow.h"
#include "SynthPageIds.h"

namespace {

// DLGTEMPLATEEX up to its size: version, signature, help id, extended style,
// style, item count, then x, y, cx, cy as 16-bit words.
constexpr size_t kItemCountOffset = 16;
constexpr size_t kWidthOffset = 22;
constexpr size_t kHeightOffset = 24;
// Four 16-bit fields follow the item count, at 18, 20, 22 and 24, so the header ends at 26.
constexpr size_t kHeaderBytes = 26;

INT_PTR CALLBACK AcceptProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

int16_t WordAt(const std::vector<BYTE>& bytes, size_t offset)
{
    // Copied bytewise, so the offset needs no alignment.
    int16_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

}  // namespace

SIZE DialogTemplatePixels::Of(const char* library, int dialogId)
{
    SIZE size = {0, 0};
    const AdapterLibrary module(library);
    if (!module.Loaded()) return size;
    HRSRC found = FindResourceA(module.Handle(), MAKEINTRESOURCEA(dialogId), MAKEINTRESOURCEA(5));  // RT_DIALOG
    HGLOBAL loaded = found != nullptr ? LoadResource(module.Handle(), found) : nullptr;
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    const DWORD bytes = found != nullptr ? SizeofResource(module.Handle(), found) : 0;
    if (data == nullptr || bytes < kHeaderBytes) return size;
    // Resource memory is mapped read-only, and the item count is about to be overwritten.
    std::vector<BYTE> copy(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + bytes);
    // The extended template has 0xFFFF in its second word, which reads as -1 in a signed 16-bit
    // value.
    if (WordAt(copy, 2) != -1) return size;  // the sample's resource is a DLGTEMPLATEEX
    // The header and font alone: its controls' classes need not be registered here.
    std::memset(copy.data() + kItemCountOffset, 0, sizeof(WORD));
    OwnedWindow dialog;
    dialog.Reset(CreateDialogIndirectParamA(GetModuleHandleA(nullptr), reinterpret_cast<LPCDLGTEMPLATEA>(copy.data()),
                                            GetDesktopWindow(), AcceptProc, 0));
    RECT rect = {0, 0, WordAt(copy, kWidthOffset), WordAt(copy, kHeightOffset)};
    // Horizontal units are quarters of the font's base width, vertical ones eighths of its height:
    // with a base of 6 by 13, 200 by 80 units become 300 by 130 pixels.
    if (dialog.Get() == nullptr || !MapDialogRect(dialog.Get(), &rect)) return size;
    size.cx = rect.right - rect.left;
    size.cy = rect.bottom - rect.top;
    return size;
}

SIZE DialogTemplatePixels::SamplePage() { return Of("Quillmere Sample Synth.dll", IDD_SYNTH_PAGE); }

std::string DialogTemplatePixels::SamplePageText()
{
    const SIZE size = SamplePage();
    char text[48];
    std::snprintf(text, sizeof text, "%ld x %ld", size.cx, size.cy);
    return text;
}
