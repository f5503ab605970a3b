/*
 * Copies, frees and compares AM_MEDIA_TYPE records so that a copy never shares its format block
 * with its source. CreateMediaType and DeleteMediaType wrap CopyMediaType and FreeMediaType with
 * the allocation of the record itself, so a record from the one goes back through the other. Both
 * the record and its block come from COM task memory.
 */
#include "MediaType.h"

#include <cstring>

HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) noexcept
{
    if (!target || !source) return E_POINTER;
    *target = *source;
    // The assignment has copied source's pointers, so until pbFormat is replaced both records name
    // one block.
    if (source->cbFormat != 0 && source->pbFormat) {
        target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
        if (!target->pbFormat) {
            // pUnk still holds source's pointer with no reference added; zeroing keeps a later
            // FreeMediaType from releasing it.
            std::memset(target, 0, sizeof *target);
            return E_OUTOFMEMORY;
        }
        std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    } else {
        // A length without a block, or a block without a length, is recorded as no block.
        target->cbFormat = 0;
        target->pbFormat = nullptr;
    }
    if (target->pUnk) target->pUnk->AddRef();
    return S_OK;
}

void FreeMediaType(AM_MEDIA_TYPE& type) noexcept
{
    if (type.pbFormat) CoTaskMemFree(type.pbFormat);
    // With the fields cleared, a second call does nothing.
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    if (type.pUnk) type.pUnk->Release();
    type.pUnk = nullptr;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) noexcept
{
    if (!source) return nullptr;
    auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!type) return nullptr;
    if (FAILED(CopyMediaType(type, source))) {
        CoTaskMemFree(type);
        return nullptr;
    }
    return type;
}

void DeleteMediaType(AM_MEDIA_TYPE* type) noexcept
{
    if (!type) return;
    FreeMediaType(*type);
    CoTaskMemFree(type);
}

bool MediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) noexcept
{
    if (!IsEqualGUID(a.majortype, b.majortype) || !IsEqualGUID(a.subtype, b.subtype) ||
        !IsEqualGUID(a.formattype, b.formattype) || a.bFixedSizeSamples != b.bFixedSizeSamples ||
        a.bTemporalCompression != b.bTemporalCompression || a.lSampleSize != b.lSampleSize || a.pUnk != b.pUnk) {
        return false;
    }
    // A block that is absent counts as empty, as CopyMediaType records it.
    const ULONG aBytes = a.pbFormat ? a.cbFormat : 0;
    const ULONG bBytes = b.pbFormat ? b.cbFormat : 0;
    if (aBytes != bBytes) return false;
    // memcmp is reached only when both blocks exist and are equally long.
    return aBytes == 0 || std::memcmp(a.pbFormat, b.pbFormat, aBytes) == 0;
}

bool IsFullySpecified(const AM_MEDIA_TYPE& type) noexcept
{
    return !IsEqualGUID(type.majortype, GUID_NULL) && !IsEqualGUID(type.formattype, GUID_NULL);
}
