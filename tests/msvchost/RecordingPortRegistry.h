// The host's port registry: records each registration and answers it with a
// result of its own, so the module's answer can be traced to a call.
#pragma once

#include "HostTables.h"

class RecordingPortRegistry : public HostPortRegistry {
public:
    struct Registration {
        char name[32];
        uint32_t word;
        uint32_t handler;
        int32_t result;
    };
    static constexpr int32_t kMaxRegistrations = 8;

    int32_t RegisterPort(const char* name, uint32_t word, uint32_t handler) override;

    int32_t Count() const { return count_; }
    int32_t Calls() const { return calls_; }
    const Registration& At(int32_t i) const { return registrations_[i]; }
    // The handler registered under name as the host calls it, or null.
    PortHandler HandlerFor(const char* name) const;

private:
    Registration registrations_[kMaxRegistrations];
    int32_t count_ = 0;
    int32_t calls_ = 0;
};
