// The host's way into the list of instruments. Holds nothing but its table;
// every instance forwards to the one process-wide DxiCatalogue.
#pragma once

#include "HostContract.h"

class AdapterHandler final : public AdapterHandlerBase {
public:
    AdapterHandlerBase* End(uint32_t flags) noexcept override;                      // 0
    void FreeBlock(void* block) noexcept override;                                  // 2
    // Null when none was made, with why as an HRESULT in the thread's last
    // error: the host's tools read it, a host need not.
    VeskModule* CreateModule(const char* clsidText) noexcept override;              // 3
    void DeclarePorts(uint32_t unused, HostPortSink* sink) noexcept override;       // 4
    void DescriptionOf(uint32_t unused, const char* clsidText, char* out) noexcept override;  // 5
    int32_t Slot6(uint32_t, uint32_t) noexcept override;
    void Scan() noexcept override;                                                  // 8
    int32_t Count() noexcept override;                                              // 9
    void DescriptionAt(int32_t index, char* out) noexcept override;                 // 10
    void ClsidTextAt(int32_t index, char* out) noexcept override;                   // 11
    void Slot12() noexcept override;
};
