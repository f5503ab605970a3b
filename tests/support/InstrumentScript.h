// What a scriptable test instrument does, set by each test, and what it saw.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ComPtr.h"
#include "mfx/MfxContract.h"

struct InstrumentScript {
    // Channel layouts each pin takes (32-bit float, 44100 Hz).
    bool inputMono = true;
    bool inputStereo = true;
    bool outputMono = true;
    bool outputStereo = true;
    int outputPins = 1;
    bool inputHasMemInputPin = true;
    // Within Receive, deliver the signal for the received frames downstream.
    bool renderInReceive = true;

    // The signal, per absolute frame f: left + f * step and right - f * step.
    float left = -1.0f;
    float right = 0.5f;
    float step = 0.0f;

    // Optional interfaces.
    bool heldA = true;
    bool heldB = true;
    bool directRender = false;
    bool eventSink = true;
    bool heldC = true;
    bool directWrites = true;  // method 15 writes the signal, else nothing

    HRESULT hostSiteAnswer = S_OK;  // method 3's result
    bool keepSite = false;          // hold a reference on the host site
    bool askTempoMap = false;
    bool askMeterMap = false;
};

// Shared by every instance a factory makes; cleared by the test.
struct InstrumentRecord {
    std::vector<std::string> calls;
    int instancesMade = 0;
    int instancesAlive = 0;
    ComPtr<IUnknown> site;
    ComPtr<IMfxTempoMap> tempoMap;
    HRESULT meterMapAnswer = S_OK;
    void* meterMapOut = reinterpret_cast<void*>(1);

    struct Event {
        QueuedEvent event;
        void* queue;
        LONG countDuringCall;
        LONG reportedCount;
    };
    std::vector<Event> events;

    // Calls whose text starts with prefix, in order.
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& c : calls) {
            if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
        }
        return out;
    }
};
