// AdapterHandler slots by number, called as the host calls them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "TestHost.h"

namespace handler_slot {
enum : int {
    kEnd = 0, kSlot1, kFreeBlock, kCreateModule, kDeclarePorts, kDescriptionOf, kSlot6, kSlot7,
    kScan, kCount, kDescriptionAt, kClsidTextAt, kSlot12
};
}

// The catalogue as the host reads it: (description, CLSID text) in order.
inline std::vector<std::pair<std::string, std::string>> ListThroughHandler(void* handler)
{
    std::vector<std::pair<std::string, std::string>> entries;
    const int32_t count = static_cast<int32_t>(TestHost::CallSlot(handler, handler_slot::kCount));
    for (int32_t i = 0; i < count; ++i) {
        char description[128] = {};
        char clsid[39] = {};
        TestHost::CallSlot(handler, handler_slot::kDescriptionAt, {Word(i), Word(description)});
        TestHost::CallSlot(handler, handler_slot::kClsidTextAt, {Word(i), Word(clsid)});
        entries.emplace_back(description, clsid);
    }
    return entries;
}
