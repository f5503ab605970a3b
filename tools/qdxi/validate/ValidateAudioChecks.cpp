// The checks that render: block sizes and layouts, notes that start and stop,
// and long runs with notes (also with the editor open).
#include <algorithm>
#include <cstdio>
#include <random>

#include "NoteNames.h"
#include "ValidateBlocks.h"
#include "ValidateChecks.h"
#include "ValidateHostWindow.h"

namespace {

constexpr int32_t kBlockFrames = 256;
constexpr uint32_t kVelocity = 100;
// A note-on must sound within this many blocks (46 ms).
constexpr int kSoundWithinBlocks = 8;
// A note-off must bring silence within this tail, held for kSilentRun blocks.
constexpr double kTailSeconds = 5.0;
// 5 s is 861.3 blocks; the cast drops the fraction, and the added one makes 862, enough to cover
// the whole tail.
constexpr int kTailBlocks = static_cast<int>(kTailSeconds * 44100 / kBlockFrames) + 1;
// Four blocks are about 23 ms, so a shorter dip in a pulsing sound does not pass for its end.
constexpr int kSilentRun = 4;

std::string NoteName(int midi)
{
    static const char* const kNames[] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
    // Note 60 gives index 0 and octave 4, "C-4"; note 21 gives index 9 and octave 0, "A-0". The
    // number must not be negative.
    return kNames[midi % 12] + std::to_string(midi / 12 - 1);
}

std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

std::string JoinList(const std::vector<std::string>& words)
{
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        // Three words become "a, b and c", two become "a and b"; a single word stands alone and an
        // empty list gives empty text.
        if (i > 0) text += i + 1 == words.size() ? " and " : ", ";
        text += words[i];
    }
    return text;
}

// Sends the notes together in one block, each in its own entry. NotesOff ends them by entry and
// not by pitch, so its count must be the size of the latest chord sent here.
void NotesOn(ModuleSession& module, const std::vector<int>& midi, uint32_t velocity)
{
    std::vector<int32_t> codes;
    for (const int note : midi) codes.push_back(CodeForMidiNote(note));
    module.SendNotes(codes, std::vector<uint32_t>(codes.size(), velocity));
}

// Ends the notes the first count entries of the last note block started.
void NotesOff(ModuleSession& module, size_t count)
{
    if (count == 0) return;
    module.SendNotes(std::vector<int32_t>(count, kNoteOffCode), std::vector<uint32_t>(count, 0));
}

// Blocks rendered until one sounds; -1 when none did within limit.
int BlocksUntilSound(ValidateBlocks& blocks, int limit)
{
    for (int i = 1; i <= limit; ++i) {
        blocks.Render(kBlockFrames, 2);
        // Counting starts at 1, so a result of 1 means the first block after the note-on already
        // sounded.
        if (blocks.LastPeak() > ValidateLevels::kSound) return i;
    }
    return -1;
}

// Blocks rendered until the first of kSilentRun quiet ones; -1 when that did not come within the tail.
int BlocksUntilSilence(ValidateBlocks& blocks, double quiet)
{
    int run = 0;
    // The extra kSilentRun blocks let a quiet run that begins right after the last tail block
    // still complete.
    for (int i = 1; i <= kTailBlocks + kSilentRun; ++i) {
        blocks.Render(kBlockFrames, 2);
        run = blocks.LastPeak() < quiet ? run + 1 : 0;
        // If blocks 1 to 10 are loud and 11 to 14 quiet, i is 14 here and the result is 10: the
        // proving run is not counted as sound.
        if (run == kSilentRun) return i - kSilentRun;
    }
    return -1;
}

// Puts a fault in the rendered values ahead of the timing complaint, since bad values may be what
// lies behind it.
CheckResult AudioFailure(const ValidateBlocks& blocks, const std::string& what)
{
    const std::string problem = blocks.Problem();
    return CheckFail(problem.empty() ? what : problem + "; " + what);
}

}  // namespace

CheckResult CheckRender(const CheckContext& context)
{
    const bool full = context.strictness >= 3;
    // Sizes 0 and 1 are tried at every strictness, as the edge cases of a block.
    const std::vector<int32_t> sizes = full ? std::vector<int32_t>{0, 1, 64, 256, 512, 1024} : std::vector<int32_t>{0, 1, 256};
    const std::vector<int32_t> layouts = full ? std::vector<int32_t>{2, 1} : std::vector<int32_t>{2};
    // Strictness 1 gives 6 blocks for each of 3 sizes, 18 in all; strictness 3 gives 10 for each
    // of 6 sizes in 2 layouts, 120 in all.
    const int perSize = 4 + 2 * context.strictness;
    auto module = MakeModule(context);
    if (!module) return CheckFail("no module was made");
    ValidateBlocks blocks(*module);
    for (const int32_t channels : layouts) {
        for (const int32_t frames : sizes) {
            for (int i = 0; i < perSize; ++i) blocks.Render(frames, channels);
            // The counts in blocks build up over the whole check. Asking after each size lets the
            // message name the size and layout at which the problem first showed.
            const std::string problem = blocks.Problem();
            if (!problem.empty()) {
                return CheckFail(problem + " (by blocks of " + std::to_string(frames) + (frames == 1 ? " frame, " : " frames, ") +
                                 std::to_string(channels) + " channel" + (channels == 1 ? ")" : "s)"));
            }
        }
    }
    std::vector<std::string> sizeNames;
    for (const int32_t frames : sizes) sizeNames.push_back(std::to_string(frames));
    std::string reason = std::to_string(blocks.Blocks()) + " blocks of " + JoinList(sizeNames) + " frames, " +
                         (full ? "2 and 1 channels" : "2 channels") + ", no NaN, infinite or denormal value";
    // Sound before any note is only a warning; the check still passes.
    if (blocks.Levels().Peak() > ValidateLevels::kSilence) {
        reason += " (warning: sound before any note, peak " + DecibelsText(blocks.Levels().Peak()) + ")";
    } else {
        reason += ", silent before any note";
    }
    return CheckPass(reason);
}

CheckResult CheckNotes(const CheckContext& context)
{
    auto module = MakeModule(context);
    if (!module) return CheckFail("no module was made");
    ValidateBlocks blocks(*module);
    // These two blocks come before any note, so the peak taken from them is the instrument's idle
    // noise. The silence threshold is twice that peak, or kSilence if that is larger.
    blocks.Render(kBlockFrames, 2);
    blocks.Render(kBlockFrames, 2);
    // An instrument's own noise floor is not held against its release.
    const double quiet = std::max(ValidateLevels::kSilence, 2.0 * blocks.Levels().Peak());

    std::vector<std::vector<int>> phrases = {{60}};
    if (context.strictness >= 4) {
        phrases.push_back({60, 64, 67});
        phrases.push_back({21});   // the piano's lowest
        phrases.push_back({108});  // and highest
    }
    std::vector<std::string> played;
    // The phrases share one module. Each must fall silent before the next starts, so that its tail
    // has died down when the next attack is timed.
    for (const auto& phrase : phrases) {
        std::vector<std::string> names;
        for (const int note : phrase) names.push_back(NoteName(note));
        const std::string name = (phrase.size() > 1 ? "chord " : "") + JoinList(names);
        NotesOn(*module, phrase, kVelocity);
        const int attack = BlocksUntilSound(blocks, kSoundWithinBlocks);
        if (attack < 0) {
            bool refused = false;
            // The box text must match exactly; it only adds a likely cause to the message and does
            // not decide the result.
            for (const auto& box : context.boxes.Boxes()) refused = refused || box.text == kRefusedSiteText;
            return AudioFailure(blocks, "no sound within " + std::to_string(kSoundWithinBlocks) + " blocks (" +
                                            std::to_string(static_cast<int>(BlockMilliseconds(kSoundWithinBlocks * kBlockFrames))) +
                                            " ms) of note-on " + name +
                                            (refused ? " (it refused the host site, so the adapter passes it no notes)" : ""));
        }
        // Holds the notes for another 46 ms, so that the note-off meets a note already under way.
        for (int i = 0; i < 8; ++i) blocks.Render(kBlockFrames, 2);
        NotesOff(*module, phrase.size());
        const int release = BlocksUntilSilence(blocks, quiet);
        if (release < 0) {
            return AudioFailure(blocks, name + " still sounds " + Seconds(kTailSeconds) + " after its note-off (at " +
                                            DecibelsText(blocks.LastPeak()) + ")");
        }
        // A release of 86 blocks is 22016 frames, reported as 0.50 s.
        played.push_back(name + " sounds in block " + std::to_string(attack) + ", silent " +
                         Seconds(BlockMilliseconds(release * kBlockFrames) / 1000.0) + " after note-off");
    }

    std::string range;
    if (context.strictness >= 6) {
        int sounded = 0;
        // Each note gets two blocks held and one after its note-off, without waiting for silence,
        // so tails may overlap. A note that stays silent lowers the count but does not fail the
        // check, as an instrument need not cover the whole range.
        for (int midi = 0; midi < 120; ++midi) {  // octaves 0 to 9, every semitone
            NotesOn(*module, {midi}, kVelocity);
            blocks.Render(kBlockFrames, 2);
            bool sound = blocks.LastPeak() > ValidateLevels::kSound;
            blocks.Render(kBlockFrames, 2);
            sound = sound || blocks.LastPeak() > ValidateLevels::kSound;
            NotesOff(*module, 1);
            blocks.Render(kBlockFrames, 2);
            if (sound) ++sounded;
        }
        // One wait at the end covers the tails of all 120 notes together.
        if (BlocksUntilSilence(blocks, quiet) < 0) {
            return AudioFailure(blocks, "still sounding " + Seconds(kTailSeconds) + " after notes across octaves 0 to 9");
        }
        range = "; 120 codes over octaves 0 to 9, " + std::to_string(sounded) + " of them sounding";
    }
    // Bad values fail the check even when every note started and stopped in time.
    const std::string problem = blocks.Problem();
    if (!problem.empty()) return CheckFail(problem);
    std::string reason;
    for (const auto& p : played) reason += (reason.empty() ? "" : "; ") + p;
    return CheckPass(reason + range);
}

CheckResult CheckStability(const CheckContext& context)
{
    if (context.strictness < 6) return CheckSkip("runs from strictness 6");
    // Strictness 6 renders 2000 blocks, about 11.6 s of sound; strictness 10 renders 10000, about
    // 58 s.
    const int total = 2000 * (context.strictness - 5);
    // All random choices draw from this one generator, so their order matters: moving a draw
    // changes every later chord for the same seed.
    std::mt19937 random(context.seed);
    std::uniform_int_distribution<int> noteOf(24, 96);
    std::uniform_int_distribution<int> sizeOf(1, 4);
    std::uniform_int_distribution<uint32_t> velocityOf(1, 127);

    auto module = MakeModule(context);
    if (!module) return CheckFail("no module was made");
    ValidateBlocks blocks(*module);
    size_t sounding = 0;
    int chords = 0;
    // Every eighth block the last chord ends and a new one starts.
    const auto play = [&](int block) {
        if (block % 8 != 0) return;
        // The old chord must end before the new one is sent, while sounding still holds its size.
        // On the first call sounding is 0 and nothing is sent.
        NotesOff(*module, sounding);
        std::vector<int> chord(static_cast<size_t>(sizeOf(random)));
        for (int& note : chord) note = noteOf(random);
        NotesOn(*module, chord, velocityOf(random));
        // Counts entries, not distinct pitches, because a random chord may hold the same note
        // twice.
        sounding = chord.size();
        ++chords;
    };
    for (int b = 0; b < total; ++b) {
        play(b);
        blocks.Render(kBlockFrames, 2);
        // First true at b = 499, after 500 blocks. The total is a multiple of 500, so the last
        // pass of the loop is tested too, and the early returns below leave none of these blocks
        // unexamined.
        if (b % 500 == 499 && !blocks.Problem().empty()) {
            return CheckFail(blocks.Problem() + " by block " + std::to_string(b + 1));
        }
    }
    NotesOff(*module, sounding);
    // Without this, the first play of the editor loop would end the same chord a second time.
    sounding = 0;
    // Built before the editor part, so its block, time and chord figures cover the first loop
    // only.
    std::string reason = std::to_string(total) + " blocks (" + Seconds(blocks.Frames() / 44100.0) + ") with " +
                         std::to_string(chords) + " chords";

    if (context.strictness >= 8) {
        if (!module->HasEditorPage(0)) {
            reason += "; no editor to render beside";
        } else {
            ValidateHostWindow host;
            // Having no display is not held against the instrument: the check passes on the blocks
            // already rendered and says so.
            if (host.Get() == nullptr) return CheckPass(reason + "; " + ValidateHostWindow::kNoDisplay + " beside it");
            HWND editor = module->OpenEditor(0, host.Get());
            if (editor == nullptr) return CheckFail(reason + ", then the editor did not open");
            ShowWindow(editor, SW_SHOW);
            // Shows the host without activating it, so the window in use keeps the focus.
            ShowWindow(host.Get(), SW_SHOWNOACTIVATE);
            constexpr int kEditorBlocks = 500;
            for (int b = 0; b < kEditorBlocks; ++b) {
                play(b);
                blocks.Render(kBlockFrames, 2);
                // Rendering and the editor share this thread; without pumping, the editor's paint
                // and timer messages would wait until the loop ended.
                ValidateHostWindow::Pump();
            }
            NotesOff(*module, sounding);
            // The module closes its editor while the window still exists; the host window goes
            // last, when host leaves its scope.
            module->CloseEditor();
            DestroyWindow(editor);
            reason += "; " + std::to_string(kEditorBlocks) + " more with the editor open";
        }
    }
    // Covers the blocks rendered beside the editor, which the test every 500 blocks did not reach.
    const std::string problem = blocks.Problem();
    if (!problem.empty()) return CheckFail(problem);
    return CheckPass(reason + ", no NaN, infinite or denormal value");
}
