/*
 * Makes and breaks the link between two pins and answers queries about it. Connect runs on the
 * side that starts: it picks a type, or tries proposals in turn, and AttemptConnection then calls
 * the peer's ReceiveConnection, which makes the same checks from its side. Both sides store the
 * peer and the type before CompleteConnect, and on failure both clear the peer and call
 * BreakConnect. Derived pins shape the result through CheckConnect, CheckMediaType,
 * CompleteConnect and BreakConnect. Connecting and disconnecting require a stopped filter.
 */
#include "CBasePin.h"

#include <vfwmsgs.h>

#include <cstring>
#include <cwchar>
#include <new>

#include "CAutoLock.h"
#include "CEnumMediaTypes.h"
#include "MediaType.h"
#include "QueryTable.h"

namespace {

// A type fits a partial filter type when every field the filter names matches.
bool Matches(const AM_MEDIA_TYPE& type, const AM_MEDIA_TYPE* filter)
{
    // GUID_NULL in a field means no demand. A filter naming only the audio major type passes audio
    // of whatever subtype and format; format block contents are not compared.
    if (!filter) return true;
    if (!IsEqualGUID(filter->majortype, GUID_NULL) && !IsEqualGUID(filter->majortype, type.majortype)) {
        return false;
    }
    if (!IsEqualGUID(filter->subtype, GUID_NULL) && !IsEqualGUID(filter->subtype, type.subtype)) {
        return false;
    }
    if (!IsEqualGUID(filter->formattype, GUID_NULL) && !IsEqualGUID(filter->formattype, type.formattype)) {
        return false;
    }
    return true;
}

} // namespace

CBasePin::CBasePin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* /*result*/, LPCWSTR pinName,
                   PIN_DIRECTION direction) noexcept
    : CUnknown(objectName, nullptr), filter_(filter), lock_(lock), direction_(direction)
{
    // Until a derived pin records a type, the peer sees this one.
    mediaType_.bFixedSizeSamples = TRUE;
    mediaType_.lSampleSize = 1;
    if (pinName) {
        // wcsncpy leaves a name that fills the space unterminated, so the last place is set to
        // zero by hand.
        wcsncpy(name_, pinName, MAX_PIN_NAME - 1);
        name_[MAX_PIN_NAME - 1] = 0;
    }
}

CBasePin::~CBasePin()
{
    FreeMediaType(mediaType_);
}

HRESULT STDMETHODCALLTYPE CBasePin::NonDelegatingQueryInterface(REFIID iid, void** out) noexcept
{
    const QueryEntry faces[] = {{&IID_IPin, static_cast<IPin*>(this)}};
    return AnswerQuery(faces, iid, out, [&] { return CUnknown::NonDelegatingQueryInterface(iid, out); });
}

// A pin has no lifetime of its own: references to it count on the filter, so a peer holding this
// pin keeps the whole filter alive.
ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingAddRef() noexcept
{
    return static_cast<IBaseFilter*>(filter_)->AddRef();
}

ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingRelease() noexcept
{
    return static_cast<IBaseFilter*>(filter_)->Release();
}

HRESULT STDMETHODCALLTYPE CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) noexcept
{
    if (!receivePin) return E_POINTER;
    CAutoLock guard(lock_);
    if (connected_) return VFW_E_ALREADY_CONNECTED;
    // The allocator and type must not change while samples may be flowing.
    if (!IsFilterStopped()) return VFW_E_NOT_STOPPED;
    // A fully specified type is the only one tried: the caller chose the link.
    if (type && IsFullySpecified(*type)) return AttemptConnection(receivePin, type);
    return AgreeMediaType(receivePin, type);
}

// Runs one complete attempt with one type. Either everything is in place on return, or the link is
// undone so that the next type can be tried on the same pins.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const AM_MEDIA_TYPE* type) noexcept
{
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        // A derived CheckConnect may already have stored something, as CBaseOutputPin does with
        // the peer's interface, so even this early failure needs the clean-up.
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(type);
    if (hr == S_OK) {
        // Peer and type are set before ReceiveConnection, so a peer that asks back during the
        // handshake finds them.
        connected_ = ComPtr<IPin>(receivePin, kAddRef);
        hr = SetMediaType(type);
        if (SUCCEEDED(hr)) {
            hr = receivePin->ReceiveConnection(static_cast<IPin*>(this), type);
            if (SUCCEEDED(hr)) {
                hr = CompleteConnect(receivePin);
                if (SUCCEEDED(hr)) return hr;
                // The peer took the link; it is told the link is gone.
                receivePin->Disconnect();
            }
        }
    } else if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) {
        // Plain refusals, S_FALSE among them, become one code that TryMediaTypes treats as a
        // reason to go on. An error such as E_OUTOFMEMORY keeps its own value and can be reported.
        hr = VFW_E_TYPE_NOT_ACCEPTED;
    }
    connected_.Reset();
    BreakConnect();
    return hr;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const AM_MEDIA_TYPE* filter, IEnumMediaTypes* types) noexcept
{
    HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
    // The enumerator may have been moved already, so it is taken back to the first type.
    if (!types || FAILED(types->Reset())) return result;
    for (;;) {
        AM_MEDIA_TYPE* candidate = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &candidate, &fetched) != S_OK || fetched != 1 || !candidate) {
            // Next hands over ownership of the type, so a candidate that came with an unexpected
            // result or count must still be freed.
            if (candidate) DeleteMediaType(candidate);
            return result;
        }
        HRESULT hr = VFW_E_TYPE_NOT_ACCEPTED;
        // A candidate the filter rules out costs no connection attempt; it keeps the not-accepted
        // code and the loop moves on.
        if (Matches(*candidate, filter)) hr = AttemptConnection(receivePin, candidate);
        DeleteMediaType(candidate);
        if (SUCCEEDED(hr)) return hr;
        // A reason more telling than "no type" is passed on.
        if (hr != VFW_E_TYPE_NOT_ACCEPTED && hr != VFW_E_NO_ACCEPTABLE_TYPES) result = hr;
    }
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const AM_MEDIA_TYPE* filter) noexcept
{
    // The peer's proposals come first, then our own.
    HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
    // Both rounds connect to the same receivePin; only the source of the types differs. A pin that
    // keeps the base GetMediaType proposes nothing in the second round.
    IPin* proposers[2] = {receivePin, static_cast<IPin*>(this)};
    for (IPin* proposer : proposers) {
        ComPtr<IEnumMediaTypes> types;
        if (FAILED(ReceiveInto(types, [&](IEnumMediaTypes** slot) { return proposer->EnumMediaTypes(slot); }))) {
            continue;
        }
        const HRESULT hr = TryMediaTypes(receivePin, filter, types.Get());
        if (SUCCEEDED(hr)) return hr;
        // A specific error from our own proposals replaces one from the peer's, so the later
        // reason is the one returned.
        if (hr != VFW_E_NO_ACCEPTABLE_TYPES) result = hr;
    }
    return result;
}

// The accepting half of the handshake, called by the peer's AttemptConnection. It has no types to
// try: it takes the offered one or refuses, and leaves no link behind when it refuses.
HRESULT STDMETHODCALLTYPE CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) noexcept
{
    if (!connector || !type) return E_POINTER;
    CAutoLock guard(lock_);
    if (connected_) return VFW_E_ALREADY_CONNECTED;
    if (!IsFilterStopped()) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(type);
    if (hr != S_OK) {
        BreakConnect();
        // The same folding of refusals as in AttemptConnection, so the connecting pin can move on
        // to its next type.
        return (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    connected_ = ComPtr<IPin>(connector, kAddRef);
    hr = SetMediaType(type);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(connector);
        if (SUCCEEDED(hr)) return S_OK;
    }
    connected_.Reset();
    BreakConnect();
    return hr;
}

HRESULT STDMETHODCALLTYPE CBasePin::Disconnect() noexcept
{
    CAutoLock guard(lock_);
    if (!IsFilterStopped()) return VFW_E_NOT_STOPPED;
    if (!connected_) return S_FALSE;
    // BreakConnect can veto: if it fails, connected_ is kept and the pin still counts as
    // connected. The failure paths above clear connected_ first because there the link must go
    // regardless.
    const HRESULT hr = BreakConnect();
    if (FAILED(hr)) return hr;
    connected_.Reset();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::ConnectedTo(IPin** pin) noexcept
{
    if (!pin) return E_POINTER;
    CAutoLock guard(lock_);
    *pin = nullptr;
    if (!connected_) return VFW_E_NOT_CONNECTED;
    return connected_.CopyTo(pin);
}

HRESULT STDMETHODCALLTYPE CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) noexcept
{
    if (!type) return E_POINTER;
    CAutoLock guard(lock_);
    if (!connected_) {
        // A zeroed type has no format block, so a caller that frees it after the error does no
        // harm.
        std::memset(type, 0, sizeof *type);
        return VFW_E_NOT_CONNECTED;
    }
    // The copy includes its own format block, which the caller has to free.
    return CopyMediaType(type, &mediaType_);
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryPinInfo(PIN_INFO* info) noexcept
{
    if (!info) return E_POINTER;
    info->pFilter = filter_;
    // The structure carries a counted filter reference that the caller must release.
    filter_->AddRef();
    info->dir = direction_;
    wcscpy(info->achName, name_);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryDirection(PIN_DIRECTION* direction) noexcept
{
    if (!direction) return E_POINTER;
    *direction = direction_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryId(LPWSTR* id) noexcept
{
    if (!id) return E_POINTER;
    // Room for the terminator is included: a name of two characters takes (2 + 1) * 2 = 6 bytes.
    // The id is simply the pin's name, so FindPin can tell pins apart only if their names differ.
    const size_t bytes = (wcslen(name_) + 1) * sizeof(WCHAR);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*id) return E_OUTOFMEMORY;
    std::memcpy(*id, name_, bytes);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) noexcept
{
    if (!type) return E_POINTER;
    const HRESULT hr = CheckMediaType(type);
    // A failed check means no rather than an error to the asker, so it is reported as S_FALSE.
    return FAILED(hr) ? S_FALSE : hr;
}

HRESULT STDMETHODCALLTYPE CBasePin::EnumMediaTypes(IEnumMediaTypes** types) noexcept
{
    if (!types) return E_POINTER;
    *types = nullptr;
    auto* enumerator = new (std::nothrow) CEnumMediaTypes(this, 0);
    if (!enumerator) return E_OUTOFMEMORY;
    return GetInterface(static_cast<IEnumMediaTypes*>(enumerator), reinterpret_cast<void**>(types));
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryInternalConnections(IPin** /*pins*/, ULONG* /*count*/) noexcept
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBasePin::EndOfStream() noexcept
{
    return S_OK;
}

// Nothing here schedules by time, so a segment changes nothing.
HRESULT STDMETHODCALLTYPE CBasePin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) noexcept
{
    return S_OK;
}

HRESULT CBasePin::GetMediaType(int position, AM_MEDIA_TYPE* /*type*/) noexcept
{
    // VFW_S_NO_MORE_ITEMS is a success code, so callers must look for S_OK before they use the
    // type.
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT CBasePin::SetMediaType(const AM_MEDIA_TYPE* type) noexcept
{
    if (!type) return E_POINTER;
    AM_MEDIA_TYPE copy;
    // Copying before freeing keeps the old type intact when memory runs out, and also works when
    // the argument is mediaType_ itself.
    const HRESULT hr = CopyMediaType(&copy, type);
    if (FAILED(hr)) return hr;
    FreeMediaType(mediaType_);
    // This plain assignment passes the copied format block to mediaType_, so copy must not be
    // freed afterwards.
    mediaType_ = copy;
    return S_OK;
}

HRESULT CBasePin::CheckConnect(IPin* peer) noexcept
{
    PIN_DIRECTION peerDirection;
    if (FAILED(peer->QueryDirection(&peerDirection))) return VFW_E_INVALID_DIRECTION;
    // A link needs one input and one output, so a peer of the same direction is refused.
    return peerDirection == direction_ ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin* /*peer*/) noexcept
{
    return S_OK;
}

// Called after failed attempts as well as on Disconnect, so an override must not assume that
// CompleteConnect has run.
HRESULT CBasePin::BreakConnect() noexcept
{
    return S_OK;
}

// CBaseFilter::Pause calls this with the filter's lock held, before the state changes; a failure
// from an override makes Pause fail.
HRESULT CBasePin::Active() noexcept
{
    return S_OK;
}

HRESULT CBasePin::Inactive() noexcept
{
    return S_OK;
}

// Called by CBaseFilter::Run before the filter counts as running, so an override still sees the
// earlier state.
HRESULT CBasePin::Run(REFERENCE_TIME /*start*/) noexcept
{
    return S_OK;
}
