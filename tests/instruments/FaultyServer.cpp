// What "Quillmere Faulty Instruments.dll" serves: the faulty rows of
// kTestInstrumentClasses; it also registers the failing entry's, whose DLL
// never loads.
#include <windows.h>
#include <olectl.h>

#include <new>

#include "FaultySynth.h"
#include "PassThroughFilter.h"
#include "RecordingPropertyPage.h"
#include "TestFault.h"
#include "ScriptableInstrument.h"
#include "TestInstrumentServer.h"

namespace {

// Shared by every instance of the process; nothing reads it here, the
// instrument only needs somewhere to record.
InstrumentRecord g_record;
PageRecord g_pages;

HRESULT MakeScriptedPage(REFIID iid, void** out) noexcept
{
    PageLook look;
    look.name = "scripted";
    look.width = 320;
    look.height = 200;
    const FaultyScript script = ReadFaultyScript();
    if (script.site == ScriptedSite::kActivate) look.activateFault = static_cast<TestFault>(script.fault);
    return RecordingPropertyPage::Create(look, g_pages, iid, out);
}

volatile LONG g_openings = 0;

void FaultAtTwentieth(HWND)
{
    if (InterlockedIncrement(&g_openings) == 20) {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
    }
}

HRESULT MakeEditorPage(Fault fault, REFIID iid, void** out) noexcept
{
    PageLook look;
    look.name = "editor";
    look.width = 300;
    look.height = 120;
    if (fault == Fault::kTwentiethOpeningPage) look.onActivate = FaultAtTwentieth;
    return RecordingPropertyPage::Create(look, g_pages, iid, out);
}

HRESULT MakeNoEventSink(REFIID iid, void** out) noexcept
{
    InstrumentScript script;
    script.directRender = true;
    script.eventSink = false;
    script.left = script.right = 0.0f;  // silence, so no check sees a sound where no note was played
    return ScriptableInstrument::Create(script, g_record, iid, out);
}

HRESULT MakePlainFilter(REFIID iid, void** out) noexcept
{
    auto* filter = new (std::nothrow) PassThroughFilter();
    if (filter == nullptr) return E_OUTOFMEMORY;
    filter->NonDelegatingAddRef();
    const HRESULT result = filter->NonDelegatingQueryInterface(iid, out);
    filter->NonDelegatingRelease();
    return result;
}

HRESULT CreateFaulty(const TestInstrumentClass& kind, REFIID iid, void** out)
{
    switch (kind.fault) {
    case Fault::kNoEventSink: return MakeNoEventSink(iid, out);
    case Fault::kPlainFilter: return MakePlainFilter(iid, out);
    case Fault::kScriptedPage: return MakeScriptedPage(iid, out);
    case Fault::kEditorPage:
    case Fault::kTwentiethOpeningPage: return MakeEditorPage(kind.fault, iid, out);
    default: return FaultySynth::Create(kind, iid, out);
    }
}

// The failing DLL cannot register itself: it never loads.
HRESULT RegisterFailingEntry(HMODULE server)
{
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(server, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return SELFREG_E_CLASS;
    char* name = path;
    for (char* p = path; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/') name = p + 1;
    }
    const size_t room = sizeof path - static_cast<size_t>(name - path);
    if (lstrlenA(kFailingEntryLibraryName) + 1 > static_cast<int>(room)) return SELFREG_E_CLASS;
    lstrcpyA(name, kFailingEntryLibraryName);
    TestInstrumentRegistrations registrations = {};
    const size_t count = RegistrationsOf(TestInstrumentLibrary::kFailingEntry, registrations);
    return SampleRegistration::Register(path, registrations.data(), count);
}

HRESULT UnregisterFailingEntry()
{
    TestInstrumentRegistrations registrations = {};
    const size_t count = RegistrationsOf(TestInstrumentLibrary::kFailingEntry, registrations);
    return SampleRegistration::Unregister(registrations.data(), count);
}

}  // namespace

int FaultyPageClosings()
{
    int closings = 0;
    for (const auto& call : g_pages.calls) closings += call == "editor.Deactivate" ? 1 : 0;
    return closings;
}

// Never unloaded: an instance left behind by a hung or crashed render must
// not find its code gone, and the test processes are short.
const TestInstrumentServer kTestInstrumentServer = {TestInstrumentLibrary::kFaulty, CreateFaulty, false,
                                                    RegisterFailingEntry, UnregisterFailingEntry};

// Commits a test fault in this DLL's code, for tests that call it from a
// thread of their own: the code, and the import table it calls through, are
// the plug-in's.
extern "C" __declspec(dllexport) void __cdecl QuillCommitFault(TestFault fault)
{
    CommitFault(fault);
}
