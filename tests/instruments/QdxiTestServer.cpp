// What "Quillmere Qdxi Test Instruments.dll" serves: qdxi's rows of
// kTestInstrumentClasses.
#include "QdxiTestSynth.h"
#include "TestInstrumentServer.h"

// Unloaded as the sample is, once none of its objects lives.
const TestInstrumentServer kTestInstrumentServer = {TestInstrumentLibrary::kQdxi, QdxiTestSynth::Create, true, nullptr,
                                                    nullptr};
