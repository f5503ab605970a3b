// The host's way into the list of instruments. Holds nothing but its table;
// every instance forwards to the one process-wide DxiCatalogue.
#pragma once

#include "entry/HostContract.h"

class AdapterHandler final : public AdapterHandlerBase {
public:
    AdapterHandlerBase* End(uint32_t flags) override;                      // 0
    void FreeBlock(void* block) override;                                  // 2
    VeskModule* CreateModule(const char* clsidText) override;              // 3
    void DeclarePorts(uint32_t unused, HostPortSink* sink) override;       // 4
    void DescriptionOf(uint32_t unused, const char* clsidText, char* out) override;  // 5
    int32_t Slot6(uint32_t, uint32_t) override;
    void Scan() override;                                                  // 8
    int32_t Count() override;                                              // 9
    void DescriptionAt(int32_t index, char* out) override;                 // 10
    void ClsidTextAt(int32_t index, char* out) override;                   // 11
    void Slot12() override;
};
