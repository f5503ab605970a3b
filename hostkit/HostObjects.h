// The host's own objects as the test host implements them: thiscall tables
// declared here slot by slot, independently of the adapter's declarations,
// so a slot-order or argument-count fault on either side shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>


// Argument of AdapterHandler slot 4.
class RecordingPortSink {
public:
    struct Declaration {
        bool input;
        std::string name;
        int32_t kind;
    };

    virtual void Slot0() {}
    virtual void DeclareInput(const char* name, int32_t kind) { declarations.push_back({true, name, kind}); }
    virtual void DeclareOutput(const char* name, int32_t kind) { declarations.push_back({false, name, kind}); }
    virtual ~RecordingPortSink() = default;  // last, behind the slots the adapter uses

    std::vector<Declaration> declarations;
};

// Argument of VeskModule slot 1.
class RecordingPortRegistry {
public:
    struct Registration {
        std::string name;
        uint32_t word;
        const void* handler;
    };

    virtual void S0() {} virtual void S1() {} virtual void S2() {} virtual void S3() {}
    virtual void S4() {} virtual void S5() {} virtual void S6() {} virtual void S7() {}
    virtual void S8() {} virtual void S9() {} virtual void S10() {} virtual void S11() {}
    virtual void S12() {} virtual void S13() {} virtual void S14() {} virtual void S15() {}
    virtual void S16() {} virtual void S17() {} virtual void S18() {} virtual void S19() {}
    virtual void S20() {} virtual void S21() {} virtual void S22() {} virtual void S23() {}
    virtual void S24() {} virtual void S25() {}
    virtual int32_t RegisterPort(const char* name, uint32_t word, const void* handler)  // slot 26
    {
        registrations.push_back({name, word, handler});
        return nextResult++;
    }
    virtual ~RecordingPortRegistry() = default;

    const void* HandlerFor(const std::string& name) const
    {
        for (const auto& r : registrations) {
            if (r.name == name) return r.handler;
        }
        return nullptr;
    }

    std::vector<Registration> registrations;
    int32_t nextResult = 100;
};

// Argument of VeskModule slots 2 and 3: bytes with a read cursor.
class MemoryDataStream {
public:
    virtual void S0() {}
    virtual int32_t StoredBytes() { return static_cast<int32_t>(bytes.size()); }  // slot 1
    virtual void S2() {} virtual void S3() {} virtual void S4() {} virtual void S5() {}
    virtual void S6() {} virtual void S7() {} virtual void S8() {} virtual void S9() {}
    virtual void S10() {} virtual void S11() {} virtual void S12() {}
    virtual void ReadByte(uint8_t* out)  // slot 13
    {
        ++reads;
        *out = readCursor < bytes.size() ? bytes[readCursor++] : 0;
    }
    virtual void Append(const uint8_t* data, int32_t count)  // slot 14
    {
        appends.push_back(count);
        bytes.insert(bytes.end(), data, data + count);
    }
    virtual ~MemoryDataStream() = default;

    std::vector<uint8_t> bytes;
    size_t readCursor = 0;
    int reads = 0;
    std::vector<int32_t> appends;
};

// The "audio" record with its buffer behind it.
struct AudioBlockRecord {
    double** buffers;
    int32_t frameCount;
    int32_t* channelCount;
};

// The "notes" record: only offsets 24, 28 and 36 are the adapter's to read.
struct NoteBlockRecord {
    uint8_t hostOwned0[24];
    int32_t* codes;
    uint32_t* velocities;
    uint8_t hostOwned1[4];
    int32_t count;
};
static_assert(sizeof(void*) == 4, "the host is 32-bit");
