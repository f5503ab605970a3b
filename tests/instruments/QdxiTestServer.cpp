// What "Quillmere Qdxi Test Instruments.dll" serves: qdxi's two test
// instruments, both listed as installed instruments.
#include <windows.h>

#include <iterator>

#include "QdxiTestSynth.h"
#include "TestInstrumentServer.h"

namespace {

const SampleRegistration::Class kClasses[] = {
    {CLSID_WanderingSynth, "Zz qdxi test: wandering synth", true},
    {CLSID_ClampingSynth, "Zz qdxi test: clamping synth", true},
};

}  // namespace

// Unloaded as the sample is, once none of its objects lives.
const TestInstrumentServer kTestInstrumentServer = {kClasses, std::size(kClasses), QdxiTestSynth::Create, true, nullptr,
                                                    nullptr};
