#include "RecordingPortRegistry.h"

#include "Text.h"

int32_t RecordingPortRegistry::RegisterPort(const char* name, uint32_t word, uint32_t handler)
{
    ++calls_;
    const int32_t result = 0x50 + calls_;
    if (count_ == kMaxRegistrations) return result;
    Registration& r = registrations_[count_++];
    text::Copy(r.name, sizeof r.name, name != nullptr ? name : "(null)");
    r.word = word;
    r.handler = handler;
    r.result = result;
    return result;
}

PortHandler RecordingPortRegistry::HandlerFor(const char* name) const
{
    for (int32_t i = 0; i < count_; ++i) {
        if (!text::Equal(registrations_[i].name, name)) continue;
        // The registered word is the code address; a member pointer of this
        // class is exactly that word.
        PortHandler handler;
        __builtin_memcpy(&handler, &registrations_[i].handler, sizeof handler);
        return handler;
    }
    return nullptr;
}
