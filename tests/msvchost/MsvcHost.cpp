/*
 * Loads the adapter library, calls its five exports and the virtual slots of the handler and
 * modules they make, and logs whether the answers are as expected and the stack pointer came back
 * balanced. Run drives it in a fixed order: exports first, then the handler, then the listed
 * instruments, then a module with no instrument, and the handler's end last. CheckListing leaves
 * the CLSID texts of the two sample instruments in graphText_ and directText_, and those texts
 * decide what PlayInstrument is run on. Failures do not throw: they go to the log, and a step is
 * skipped only where it has nothing to work on. The modules share one global sample buffer, so
 * blocks are rendered one at a time.
 */
#include "MsvcHost.h"

#include "AdapterExports.h"
#include "HostWindow.h"
#include "MemoryDataStream.h"
#include "RecordingPortRegistry.h"
#include "RecordingPortSink.h"
#include "Text.h"
#include "TextLine.h"

namespace {

// CheckListing compares listed descriptions with these two as whole strings. The first is a prefix
// of the second, so a prefix match would take the direct instrument for the graph one.
const char kGraphDescription[] = "Quillmere Sample Synth";
const char kDirectDescription[] = "Quillmere Sample Synth (direct)";
// Must stay absent from the listing: CheckListing expects the description "Unknown" and no module
// for it.
const char kUnlistedClsid[] = "{0BADC0DE-0000-4000-8000-000000000001}";
// With two channels a block is 256 * 2 = 512 doubles, or 4096 bytes, which is why the buffer is
// global and not a local of RenderBlocks.
constexpr int32_t kFrames = 256;
constexpr int32_t kChannels = 2;
// The value is 80 + 9 + 1 = 90, or 0x5A. Taking the 1 off again gives 0x59: high digit 5, low
// digit 9, and 5 * 12 + 9 = 69.
constexpr int32_t kA4 = (5 << 4) + 9 + 1;  // octave 5, semitone 9: MIDI note 69
// Carries no pitch. The module has to remember which note was started by the entry at the same
// place in an earlier block.
constexpr int32_t kNoteOff = 255;
constexpr uint32_t kAnyWord = 0xA5A5A5A5;  // for arguments a slot ignores

// One host block; outside every frame, which must stay under a page.
double g_samples[kFrames * kChannels];

// A missing ordinal gives null, which survives the cast and is caught in LoadExports. Nothing
// checks that Export matches the real function, so a wrong signature or calling convention shows
// up only when the pointer is called. The cast from a 32-bit number to a pointer assumes a 32-bit
// build.
template <class Export>
Export ExportAt(HMODULE library, uint32_t ordinal)
{
    // An ordinal travels in the name pointer's low word.
    return reinterpret_cast<Export>(GetProcAddress(library, reinterpret_cast<const char*>(ordinal)));
}

}  // namespace

// Keeps references only, so the log and the options must outlive this object. The library is not
// loaded until Run.
MsvcHost::MsvcHost(CheckLog& log, const CommandLine& options) : log_(log), options_(options)
{
    // An empty text means "not listed". Run tests for it before playing, so both must be empty
    // before CheckListing has had a chance to fill them.
    graphText_[0] = '\0';
    directText_[0] = '\0';
}

// The code and virtual tables of the handler and modules live in the library, so they must be gone
// before this runs. Run deletes them itself before it returns.
MsvcHost::~MsvcHost()
{
    if (library_ != nullptr) FreeLibrary(library_);
}

// Returns nothing: the outcome is in the log. An early return comes right after a failed check, so
// a run cut short still counts as failed.
void MsvcHost::Run()
{
    // The later steps call the export pointers without testing them, so one missing export ends
    // the run here.
    if (!LoadExports()) return;
    CheckExportAnswers();

    // The handler has to outlive the modules made below, since CheckModuleWithoutInstrument gives
    // a module's block back through it.
    AdapterHandler* handler = nullptr;
    Measured("export 1 CreateAdapterHandler", INLINE_CALL { handler = createAdapterHandler_(); });
    if (!log_.Check(handler != nullptr, "CreateAdapterHandler makes a handler")) return;
    CheckHandlerSlots(handler);
    if (!options_.TablesOnly()) {
        CheckListing(handler);
        // Skipped when the listing did not find the instrument. That absence has already been
        // logged as a failed check, so skipping hides nothing.
        if (graphText_[0] != '\0') PlayInstrument(handler, graphText_, kGraphDescription);
        if (directText_[0] != '\0') PlayInstrument(handler, directText_, kDirectDescription);
    }
    // Also done with --tables-only, because it needs no installed instrument.
    CheckModuleWithoutInstrument(handler);

    Section("the handler's end");
    Measured("AdapterHandler slot 0 ~AdapterHandler (delete)", INLINE_CALL { delete handler; });
}

bool MsvcHost::LoadExports()
{
    Section("library and exports");
    library_ = LoadLibraryA(options_.Library());
    if (!log_.Check(library_ != nullptr, "LoadLibrary by file name", options_.Library())) {
        TextLine line;
        (line << "      error " << static_cast<int32_t>(GetLastError())).Print();
        return false;
    }
    createAdapterHandler_ = ExportAt<CreateAdapterHandlerExport>(library_, adapter_export::kCreateAdapterHandler);
    createVeskModule_ = ExportAt<CreateVeskModuleExport>(library_, adapter_export::kCreateVeskModule);
    hasAdapterHandler_ = ExportAt<HasAdapterHandlerExport>(library_, adapter_export::kHasAdapterHandler);
    veskModuleInfo_ = ExportAt<VeskModuleInfoExport>(library_, adapter_export::kVeskModuleInfo);
    veskModuleName_ = ExportAt<VeskModuleNameExport>(library_, adapter_export::kVeskModuleName);
    // The results are joined with &= and not &&, so the remaining exports are still checked and
    // reported after one is found missing.
    bool all = log_.Check(createAdapterHandler_ != nullptr, "export 1 CreateAdapterHandler by ordinal");
    all &= log_.Check(createVeskModule_ != nullptr, "export 2 CreateVeskModule by ordinal");
    all &= log_.Check(hasAdapterHandler_ != nullptr, "export 3 HasAdapterHandler by ordinal");
    all &= log_.Check(veskModuleInfo_ != nullptr, "export 4 VeskModuleInfo by ordinal");
    all &= log_.Check(veskModuleName_ != nullptr, "export 5 VeskModuleName by ordinal");
    return all;
}

// The three exports that only answer a question. None of them needs a handler, so they are called
// before one exists.
void MsvcHost::CheckExportAnswers()
{
    const char* name = nullptr;
    Measured("export 5 VeskModuleName", INLINE_CALL { name = veskModuleName_(); });
    log_.Check(name != nullptr && text::Equal(name, "Quillmere DXi Adapter"), "VeskModuleName", name);

    const ModuleInfo* info = nullptr;
    Measured("export 4 VeskModuleInfo", INLINE_CALL { info = veskModuleInfo_(); });
    // A null record fails this one check and skips its words. Run carries on with the other
    // exports.
    if (log_.Check(info != nullptr, "VeskModuleInfo gives a record")) {
        log_.Check(info->name != nullptr && text::Equal(info->name, "DXi Adapter"), "module info word 0", info->name);
        log_.Check(info->kind != nullptr && text::Equal(info->kind, "DXi"), "module info word 1", info->kind);
        log_.Check(info->reserved[0] == 0 && info->reserved[1] == 0, "module info words 2 and 3 are 0");
    }

    bool has = false;
    Measured("export 3 HasAdapterHandler", INLINE_CALL { has = hasAdapterHandler_(); });
    log_.Check(has, "HasAdapterHandler answers true");
}

// Calls the handler slots that need no instrument. Several have no answer to check, so for them
// the call itself is the test.
void MsvcHost::CheckHandlerSlots(AdapterHandler* handler)
{
    Section("AdapterHandler slots");
    int32_t answer = -1;
    // The count must be read before CheckListing calls Scan, or 0 would no longer be the right
    // answer.
    if (!options_.TablesOnly()) {
        Measured("AdapterHandler slot 9 Count", INLINE_CALL { answer = handler->Count(); });
        log_.Check(answer == 0, "slot 9 before any scan", answer);
    }
    // If a slot that pops its own arguments took a different number of words than it is passed
    // here, the stack pointer would be off by 4 bytes for each word of difference.
    Measured("AdapterHandler slot 6 (2 words)", INLINE_CALL { answer = handler->Answer11(kAnyWord, 7); });
    log_.Check(answer == 11, "slot 6 answers 11", answer);
    Measured("AdapterHandler slot 1 (no words)", INLINE_CALL { answer = handler->Empty1(); });
    log_.Check(answer == 0, "slot 1 answers 0", answer);
    Measured("AdapterHandler slot 7 (3 words)", INLINE_CALL { handler->Empty7(kAnyWord, kAnyWord, kAnyWord); });
    Measured("AdapterHandler slot 12 (no words)", INLINE_CALL { handler->Empty12(); });
    Measured("AdapterHandler slot 2 FreeBlock (null)", INLINE_CALL { handler->FreeBlock(nullptr); });

    RecordingPortSink sink;
    Measured("AdapterHandler slot 4 DeclarePorts", INLINE_CALL { handler->DeclarePorts(kAnyWord, &sink); });
    const struct {
        bool input;
        const char* name;
    } expected[] = {{true, "notes"}, {true, "automation"}, {false, "audio"}};
    // A wrong count makes this false and the loop never starts, so At is not asked for a
    // declaration that is not there. The loop also stops at the first mismatch, which means order
    // matters as well as content.
    bool asExpected = sink.Count() == 3;
    for (int32_t i = 0; asExpected && i < 3; ++i) {
        const RecordingPortSink::Declaration& d = sink.At(i);
        asExpected = d.input == expected[i].input && text::Equal(d.name, expected[i].name) && d.kind == 1;
    }
    log_.Check(asExpected, "slot 4 declares input notes, input automation, output audio, each with 1", sink.Count());
}

// Scans for instruments, reads back the whole list and keeps the CLSID texts of the two samples
// for Run. When the count is out of range it returns early, both texts stay empty and no
// instrument is played.
void MsvcHost::CheckListing(AdapterHandler* handler)
{
    Section("listing");
    Measured("AdapterHandler slot 8 Scan", INLINE_CALL { handler->Scan(); });
    int32_t count = 0;
    Measured("AdapterHandler slot 9 Count", INLINE_CALL { count = handler->Count(); });
    // The prefix may hold other instruments too; the sample's two are what matter.
    if (!log_.Check(count >= 2 && count < 1000, "slot 9 counts the installed instruments", count)) return;

    // Holds the last nonzero stack change seen in the loop, so 0 means that each call was
    // balanced. One log line then covers 2 * count calls: a list of 3 entries gives 6.
    int32_t worst = 0;
    bool wellFormed = true;
    for (int32_t i = 0; i < count; ++i) {
        // The slots are given no buffer size. A CLSID text needs 39 of its 40 bytes: 38 characters
        // and the terminator.
        char description[128];
        char clsid[40];
        description[0] = '\0';
        clsid[0] = '\0';
        int32_t change = StackChange(INLINE_CALL { handler->DescriptionAt(i, description); });
        if (change != 0) worst = change;
        change = StackChange(INLINE_CALL { handler->ClsidTextAt(i, clsid); });
        if (change != 0) worst = change;
        // Ends the text inside the array even if the slot wrote no terminator, so the comparisons
        // below cannot read past it.
        description[sizeof description - 1] = '\0';
        clsid[sizeof clsid - 1] = '\0';
        // The registry form is 2 braces, 32 hex digits and 4 hyphens, 38 characters in all, which
        // puts the closing brace at index 37. Only the length and the braces are tested, not the
        // digits.
        wellFormed &= text::Length(clsid) == 38 && clsid[0] == '{' && clsid[37] == '}';
        // Copied because clsid is gone after this pass of the loop. If two entries share a
        // description, the later one wins.
        if (text::Equal(description, kGraphDescription)) text::Copy(graphText_, sizeof graphText_, clsid);
        if (text::Equal(description, kDirectDescription)) text::Copy(directText_, sizeof directText_, clsid);
        TextLine line;
        (line << "      entry " << i << ": " << clsid << " " << description).Print();
    }
    log_.Balance("AdapterHandler slots 10 DescriptionAt and 11 ClsidTextAt", worst, 2 * count);
    log_.Check(wellFormed, "every CLSID text has the registry form");
    log_.Check(graphText_[0] != '\0', "listed", kGraphDescription);
    log_.Check(directText_[0] != '\0', "listed", kDirectDescription);

    char description[128];
    description[0] = '\0';
    if (graphText_[0] != '\0') {
        Measured("AdapterHandler slot 5 DescriptionOf", INLINE_CALL { handler->DescriptionOf(kAnyWord, graphText_, description); });
        log_.Check(text::Equal(description, kGraphDescription), "slot 5 describes the listed CLSID", description);
    }
    // The buffer still holds the text of the call before, if there was one, so a slot that wrote
    // nothing would fail the check for "Unknown".
    Measured("AdapterHandler slot 5 DescriptionOf (unlisted)", INLINE_CALL { handler->DescriptionOf(kAnyWord, kUnlistedClsid, description); });
    log_.Check(text::Equal(description, "Unknown"), "slot 5 for an unlisted CLSID", description);
    VeskModule* none = nullptr;
    Measured("AdapterHandler slot 3 CreateFromClsidText (unlisted)", INLINE_CALL { none = handler->CreateFromClsidText(kUnlistedClsid); });
    log_.Check(none == nullptr, "slot 3 makes no module for an unlisted CLSID");
    // The caller owns what came back, even where nothing should have.
    if (none != nullptr) delete none;
}

// Takes one listed instrument through a module's life: ports, sound, empty slots, state, editor,
// end. Sound comes first because it expects silence from a module that has had no note yet.
void MsvcHost::PlayInstrument(AdapterHandler* handler, const char* clsidText, const char* description)
{
    Section(description);
    VeskModule* module = nullptr;
    Measured("AdapterHandler slot 3 CreateFromClsidText", INLINE_CALL { module = handler->CreateFromClsidText(clsidText); });
    if (!log_.Check(module != nullptr, "slot 3 makes a module", clsidText)) return;

    PortHandler audio = nullptr;
    PortHandler notes = nullptr;
    // Without both handlers there is nothing to play through, but the other slots can still be
    // checked.
    if (CheckPorts(module, audio, notes)) CheckAudioAndNotes(module, audio, notes);
    CheckEmptySlots(module);
    CheckState(module);
    CheckEditor(module);
    // Comes before the delete, while the module is still whole.
    Measured("VeskModule slot 25 StopEvents", INLINE_CALL { module->StopEvents(); });
    Measured("VeskModule slot 23 ~VeskModule (delete)", INLINE_CALL { delete module; });
}

// Fetches the two port handlers for the caller and checks how they were registered. The return
// value says only whether both handlers were found: a wrong order or word is logged but does not
// stop the caller. Used for modules with and without an instrument.
bool MsvcHost::CheckPorts(VeskModule* module, PortHandler& audio, PortHandler& notes)
{
    RecordingPortRegistry registry;
    int32_t result = 0;
    Measured("VeskModule slot 1 RegisterPorts", INLINE_CALL { result = module->RegisterPorts(&registry); });
    bool asExpected = registry.Count() == 2;
    const char* names[2] = {"audio", "notes"};
    for (int32_t i = 0; asExpected && i < 2; ++i) {
        const RecordingPortRegistry::Registration& r = registry.At(i);
        asExpected = text::Equal(r.name, names[i]) && r.word == 0 && r.handler != 0;
    }
    log_.Check(asExpected, "slot 1 registers audio then notes, each with 0 and a handler", registry.Count());
    // The count is tested first so that At(1) is asked only when there is a second registration.
    log_.Check(registry.Count() == 2 && result == registry.At(1).result,
               "slot 1 answers the second registration's result", result);
    audio = registry.HandlerFor("audio");
    notes = registry.HandlerFor("notes");
    return audio != nullptr && notes != nullptr;
}

// Calls the slots that do nothing, with meaningless words as arguments. Slots 12, 13, 14, 18 and
// 19 give no answer, so only the calls are measured.
void MsvcHost::CheckEmptySlots(VeskModule* module)
{
    int32_t word = -1;
    bool flag = true;
    int32_t nonzero = 0;
    Measured("VeskModule slot 0 (no words)", INLINE_CALL { word = module->Empty0(); });
    // Adds 1 for a wrong answer, not the answer itself. Answers of 5 and -5 count as 2, where a
    // sum would cancel to 0 and pass.
    nonzero += word != 0;
    Measured("VeskModule slot 4 (no words)", INLINE_CALL { word = module->Empty4(); });
    nonzero += word != 0;
    Measured("VeskModule slot 5 (2 words)", INLINE_CALL { word = module->Empty5(kAnyWord, kAnyWord); });
    nonzero += word != 0;
    Measured("VeskModule slot 6 (2 words)", INLINE_CALL { word = module->Empty6(kAnyWord, kAnyWord); });
    nonzero += word != 0;
    Measured("VeskModule slot 7 (2 words)", INLINE_CALL { word = module->Empty7(kAnyWord, kAnyWord); });
    nonzero += word != 0;
    Measured("VeskModule slot 8 (2 words)", INLINE_CALL { word = module->Empty8(kAnyWord, kAnyWord); });
    nonzero += word != 0;
    Measured("VeskModule slot 9 (2 words)", INLINE_CALL { word = module->Empty9(kAnyWord, kAnyWord); });
    nonzero += word != 0;
    Measured("VeskModule slot 10 (2 words)", INLINE_CALL { word = module->Empty10(kAnyWord, kAnyWord); });
    nonzero += word != 0;
    Measured("VeskModule slot 11 (2 words)", INLINE_CALL { word = module->Empty11(kAnyWord, kAnyWord); });
    nonzero += word != 0;
    Measured("VeskModule slot 12 (no words)", INLINE_CALL { module->Empty12(); });
    Measured("VeskModule slot 13 (no words)", INLINE_CALL { module->Empty13(); });
    Measured("VeskModule slot 14 (2 words)", INLINE_CALL { module->Empty14(kAnyWord, kAnyWord); });
    Measured("VeskModule slot 15 (1 word)", INLINE_CALL { word = module->Empty15(kAnyWord); });
    nonzero += word != 0;
    Measured("VeskModule slot 16 (3 words)", INLINE_CALL { flag = module->Empty16(kAnyWord, kAnyWord, kAnyWord); });
    nonzero += flag;
    Measured("VeskModule slot 17 (2 words)", INLINE_CALL { flag = module->Empty17(kAnyWord, kAnyWord); });
    nonzero += flag;
    Measured("VeskModule slot 18 (2 words)", INLINE_CALL { module->Empty18(kAnyWord, kAnyWord); });
    Measured("VeskModule slot 19 (1 word)", INLINE_CALL { module->Empty19(kAnyWord); });
    log_.Check(nonzero == 0, "empty slots 0, 4 to 11 and 15 answer 0, slots 16 and 17 false (other answers)", nonzero);
}

// Renders the blocks one after another into g_samples and sums them up: a nonzero stack change if
// there was one, whether the values stayed in range, whether the last block was silent, and the
// peak. With blocks at 0 it reports silence and no fault.
MsvcHost::Render MsvcHost::RenderBlocks(VeskModule* module, PortHandler audio, int32_t blocks)
{
    Render result = {0, true, true, 0};
    // One buffer pointer and one channel count describe a single port with both channels in the
    // same buffer.
    double* buffers[1] = {g_samples};
    int32_t channels = kChannels;
    HostAudioBlock block = {buffers, kFrames, &channels};
    for (int32_t b = 0; b < blocks; ++b) {
        // What the host leaves in its buffer must not reach the output.
        for (double& v : g_samples) v = 12345.0;
        // Only the handler's call is measured, so the filling and scanning around it cannot affect
        // the result. A module that wrote nothing would leave a peak of 12345 and fail the check
        // for silence.
        const int32_t change = StackChange(INLINE_CALL { (module->*audio)(&block); });
        if (change != 0) result.change = change;
        bool silent = true;
        for (double v : g_samples) {
            const double magnitude = v < 0 ? -v : v;
            if (!(magnitude <= 32767.0)) result.inRange = false;  // NaN too
            if (magnitude != 0.0) silent = false;
            // The range test keeps NaN and huge values away from the conversion to an integer. The
            // peak is cut to a whole number: a value of 0.4 leaves it at 0 but still makes the
            // block not silent.
            if (magnitude <= 32767.0 && magnitude > result.peak) result.peak = static_cast<int32_t>(magnitude);
        }
        // Overwritten on each pass, so only the final block counts. A fading note may sound in the
        // earlier ones.
        result.lastSilent = silent;
    }
    return result;
}

// Sends a block with one entry and returns the stack change for the caller to log. The block
// points at this function's own parameters, which are gone once it returns.
int32_t MsvcHost::SendNote(VeskModule* module, PortHandler notes, int32_t code, uint32_t velocity)
{
    HostNoteBlock block = {};
    block.codes = &code;
    block.velocities = &velocity;
    block.count = 1;
    return StackChange(INLINE_CALL { (module->*notes)(&block); });
}

// The order matters: silence can be checked only before the first note, and the note-off needs the
// note started above it. Both are sent as entry 0 of their blocks, which is how code 255 finds the
// note to stop.
void MsvcHost::CheckAudioAndNotes(VeskModule* module, PortHandler audio, PortHandler notes)
{
    const Render before = RenderBlocks(module, audio, 4);
    log_.Balance("audio handler", before.change, 4);
    log_.Check(before.peak == 0 && before.inRange, "silence before any note", before.peak);

    log_.Balance("notes handler (note-on)", SendNote(module, notes, kA4, 100));
    const Render held = RenderBlocks(module, audio, 32);
    log_.Balance("audio handler", held.change, 32);
    // A threshold of 1000 against a full scale of 32767 is about 3 percent: enough to tell a
    // sounding note from near silence without fixing its exact level.
    log_.Check(held.peak > 1000, "a held note sounds (peak)", held.peak);
    log_.Check(held.inRange, "every value within full scale 32767");

    log_.Balance("notes handler (note-off, code 255)", SendNote(module, notes, kNoteOff, 0));
    // A second is well past any release the sample's state allows.
    const Render released = RenderBlocks(module, audio, 173);
    // At 44100 frames a second, 172 blocks would fall just short of a second with 44032 frames,
    // and 173 pass it with 44288.
    log_.Balance("audio handler", released.change, 173);
    // Silence is asked of the last block only, since the release may still sound before it. The
    // range must hold for all 173.
    log_.Check(released.lastSilent && released.inRange, "silence again after the note-off");
}

// Saves the state, loads it back into the same module and saves again; the two saves must match
// byte for byte.
void MsvcHost::CheckState(VeskModule* module)
{
    MemoryDataStream saved;
    Measured("VeskModule slot 3 SaveState", INLINE_CALL { module->SaveState(&saved); });
    // Keeps the later checks from passing emptily: with no bytes stored, 0 reads would equal 0
    // bytes and two empty streams would match.
    log_.Check(saved.StoredBytes() > 0, "slot 3 stores the state's bytes", saved.StoredBytes());
    log_.Check(saved.LargestAppend() <= 100, "slot 3 appends at most 100 bytes a call", saved.LargestAppend());

    // The stream keeps its read cursor apart from its size, so loading starts at the first byte
    // with no rewind after the save.
    Measured("VeskModule slot 2 LoadState", INLINE_CALL { module->LoadState(&saved); });
    log_.Check(saved.Reads() == saved.StoredBytes(), "slot 2 reads every stored byte once", saved.Reads());

    // A second stream, because appending to the first would leave nothing to compare with.
    MemoryDataStream again;
    Measured("VeskModule slot 3 SaveState (after the load)", INLINE_CALL { module->SaveState(&again); });
    log_.Check(again.SameBytes(saved), "the loaded state saves as the same bytes", again.StoredBytes());
}

// Opens and closes the editor inside a window of the host's. The parent is a local, so it outlives
// the editor window, which is destroyed before this returns.
void MsvcHost::CheckEditor(VeskModule* module)
{
    HostWindow parent;
    if (!log_.Check(parent.Get() != nullptr, "the host makes its window")) return;
    bool has = false;
    Measured("VeskModule slot 20 HasEditorPage", INLINE_CALL { has = module->HasEditorPage(0); });
    log_.Check(has, "slot 20: page 0 exists");
    Measured("VeskModule slot 20 HasEditorPage (0xFFFFFFFF)", INLINE_CALL { has = module->HasEditorPage(0xFFFFFFFF); });
    log_.Check(!has, "slot 20: page 0xFFFFFFFF does not");
    // The page that must not open is tried first, while no editor is open yet.
    HWND editor = nullptr;
    Measured("VeskModule slot 21 OpenEditor (0xFFFFFFFF)", INLINE_CALL { editor = module->OpenEditor(0xFFFFFFFF, parent.Get()); });
    log_.Check(editor == nullptr, "slot 21 opens nothing for page 0xFFFFFFFF");

    Measured("VeskModule slot 21 OpenEditor", INLINE_CALL { editor = module->OpenEditor(0, parent.Get()); });
    if (log_.Check(editor != nullptr && IsWindow(editor), "slot 21 opens the editor window")) {
        char name[64];
        name[0] = '\0';
        GetClassNameA(editor, name, sizeof name);
        log_.Check(text::Equal(name, "QuillDXiGUIWnd1"), "the editor window's class", name);
        log_.Check(GetParent(editor) == parent.Get(), "the editor window is a child of the host's window");
        // GetWindow gives the topmost child, or null if the editor window has none.
        const HWND page = GetWindow(editor, kGwChild);
        Rect editorRect = {};
        Rect pageRect = {};
        GetWindowRect(editor, &editorRect);
        if (page != nullptr) GetWindowRect(page, &pageRect);
        // Window rectangles are in screen coordinates, so widths and heights are compared, not
        // corners. The position of the page inside the editor window is not checked.
        log_.Check(page != nullptr && editorRect.right - editorRect.left == pageRect.right - pageRect.left &&
                       editorRect.bottom - editorRect.top == pageRect.bottom - pageRect.top,
                   "the page sits in the editor window, which has its size", editorRect.right - editorRect.left);
        // Lets the editor handle its queued messages, such as painting, while it is still open.
        HostWindow::PumpMessages();
    }
    Measured("VeskModule slot 22 CloseEditor", INLINE_CALL { module->CloseEditor(kAnyWord); });
    // Closing twice must do no harm; the second call finds no open editor.
    Measured("VeskModule slot 22 CloseEditor (closed already)", INLINE_CALL { module->CloseEditor(kAnyWord); });
    // The window is the host's to destroy.
    if (editor != nullptr) DestroyWindow(editor);
    HostWindow::PumpMessages();
}

// Takes a module that was never given an instrument through the same slots. Such a module must
// accept the calls and leave the host's data alone.
void MsvcHost::CheckModuleWithoutInstrument(AdapterHandler* handler)
{
    Section("a module from CreateVeskModule");
    VeskModule* module = nullptr;
    Measured("export 2 CreateVeskModule", INLINE_CALL { module = createVeskModule_(); });
    if (!log_.Check(module != nullptr, "CreateVeskModule makes a module")) return;
    PortHandler audio = nullptr;
    PortHandler notes = nullptr;
    if (CheckPorts(module, audio, notes)) {
        // The opposite of RenderBlocks: here the filling must survive. 1234.5 has an exact binary
        // form, so comparing with == is sound.
        for (double& v : g_samples) v = 1234.5;
        double* buffers[1] = {g_samples};
        int32_t channels = kChannels;
        HostAudioBlock block = {buffers, kFrames, &channels};
        Measured("audio handler", INLINE_CALL { (module->*audio)(&block); });
        bool untouched = true;
        for (double v : g_samples) untouched &= v == 1234.5;
        log_.Check(untouched, "its audio handler leaves the host's buffer as it was");
        log_.Balance("notes handler", SendNote(module, notes, kA4, 100));
    }
    CheckEmptySlots(module);
    // Without an instrument these have nothing to work on: only the calls are checked.
    MemoryDataStream stream;
    Measured("VeskModule slot 3 SaveState", INLINE_CALL { module->SaveState(&stream); });
    Measured("VeskModule slot 2 LoadState", INLINE_CALL { module->LoadState(&stream); });
    HostWindow parent;
    bool has = false;
    HWND editor = nullptr;
    Measured("VeskModule slot 20 HasEditorPage", INLINE_CALL { has = module->HasEditorPage(0); });
    Measured("VeskModule slot 21 OpenEditor", INLINE_CALL { editor = module->OpenEditor(0, parent.Get()); });
    Measured("VeskModule slot 22 CloseEditor", INLINE_CALL { module->CloseEditor(kAnyWord); });
    if (editor != nullptr) DestroyWindow(editor);
    Measured("VeskModule slot 24 OfferHostSite", INLINE_CALL { module->OfferHostSite(); });
    Measured("VeskModule slot 25 StopEvents", INLINE_CALL { module->StopEvents(); });
    // The destructor called by name passes flags 0: teardown only, and the
    // block is the host's to give back through the handler.
    Measured("VeskModule slot 23 ~VeskModule (flags 0)", INLINE_CALL { module->~VeskModule(); });
    // After the destructor call the pointer is only a raw block, and nothing but this slot may
    // take it. The block goes back through the library because that is where it was allocated.
    Measured("AdapterHandler slot 2 FreeBlock", INLINE_CALL { handler->FreeBlock(module); });

    // Covers the other way to end a module: delete runs the same slot 23 but has it free the block
    // too, so FreeBlock must not follow.
    VeskModule* second = nullptr;
    Measured("export 2 CreateVeskModule", INLINE_CALL { second = createVeskModule_(); });
    if (log_.Check(second != nullptr, "CreateVeskModule makes another module")) {
        Measured("VeskModule slot 23 ~VeskModule (delete)", INLINE_CALL { delete second; });
    }
}

// Prints a heading only; it is not a check and does not change the log's counts.
void MsvcHost::Section(const char* title)
{
    TextLine line;
    (line << "== " << title).Print();
}
