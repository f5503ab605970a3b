// What "Quillmere Hostile Instruments.dll" serves: the hostile rows of
// kTestInstrumentClasses.
#include "HostileSynth.h"
#include "TestInstrumentServer.h"

// Never unloaded: its hook and its sleeping calls must not find their code gone.
const TestInstrumentServer kTestInstrumentServer = {TestInstrumentLibrary::kHostile, HostileSynth::Create, false,
                                                    nullptr, nullptr};
