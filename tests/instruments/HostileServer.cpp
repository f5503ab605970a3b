// What "Quillmere Hostile Instruments.dll" serves: every class of
// kHostileClasses, each listed as an installed instrument.
#include <windows.h>

#include <array>
#include <cstddef>
#include <iterator>

#include "HostileClasses.h"
#include "HostileSynth.h"
#include "TestInstrumentServer.h"

namespace {

HRESULT CreateHostile(REFCLSID clsid, REFIID iid, void** out)
{
    for (const auto& kind : kHostileClasses) {
        if (IsEqualCLSID(clsid, kind.clsid)) return HostileSynth::Create(kind, iid, out);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

constexpr size_t kClassCount = std::size(kHostileClasses);

constexpr std::array<SampleRegistration::Class, kClassCount> RegistrationsOf()
{
    std::array<SampleRegistration::Class, kClassCount> registrations = {};
    for (size_t i = 0; i < kClassCount; ++i) {
        registrations[i] = {kHostileClasses[i].clsid, kHostileClasses[i].description, true};
    }
    return registrations;
}

constexpr auto kRegistrations = RegistrationsOf();

}  // namespace

// Never unloaded: its hook and its sleeping calls must not find their code gone.
const TestInstrumentServer kTestInstrumentServer = {kRegistrations.data(), kRegistrations.size(), CreateHostile, false,
                                                    nullptr, nullptr};
