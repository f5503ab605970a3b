// The host's port sink: records the ports a handler declares, in order.
#pragma once

#include "HostTables.h"

class RecordingPortSink : public HostPortSink {
public:
    struct Declaration {
        bool input;
        // Room for 31 characters and the terminator; Record cuts a longer name to fit.
        char name[32];
        uint32_t kind;
    };
    // Declarations past this number are dropped, so a Count() of 8 can also mean that more were
    // made.
    static constexpr int32_t kMaxDeclarations = 8;

    void DeclareInput(const char* name, uint32_t kind) override { Record(true, name, kind); }
    void DeclareOutput(const char* name, uint32_t kind) override { Record(false, name, kind); }

    int32_t Count() const { return count_; }
    // Does no range check: i must lie from 0 to Count() - 1.
    const Declaration& At(int32_t i) const { return declarations_[i]; }

private:
    void Record(bool input, const char* name, uint32_t kind);

    Declaration declarations_[kMaxDeclarations];
    int32_t count_ = 0;
};
