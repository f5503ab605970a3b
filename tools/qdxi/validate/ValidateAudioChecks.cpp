// The checks that render: block sizes and layouts, notes that start and stop,
// and long runs with notes (also with the editor open).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "NoteNames.h"
#include "ValidateBlocks.h"
#include "ValidateChecks.h"
#include "ValidateHeldNote.h"
#include "ValidateHostWindow.h"
#include "ValidateRunner.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr int32_t kBlockFrames = 256;
constexpr uint32_t kVelocity = 100;
// A note-on must sound within this many blocks (46 ms).
constexpr int kSoundWithinBlocks = 8;
// A note-off must bring silence within this tail, held for kSilentRun blocks.
constexpr double kTailSeconds = 5.0;
// Four blocks of 256 are 1024 frames, about 23 ms: one quiet block between two louder ones does
// not count as the end of a note.
constexpr int kSilentRun = 4;

// Tracker style, with a dash where there is no sharp: 60 gives index 0 and octave 60 / 12 - 1 = 4,
// so "C-4"; 21 gives "A-0" and 108 "C-8". midi must not be negative, as it indexes the table.
std::string NoteName(int midi)
{
    static const char* const kNames[] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
    return kNames[midi % 12] + std::to_string(midi / 12 - 1);
}

std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

std::string Number(const char* format, double value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Commas between the words and "and" before the last: C-4, E-4, G-4 becomes "C-4, E-4 and G-4".
// One word stands alone, and an empty list gives an empty text.
std::string JoinList(const std::vector<std::string>& words)
{
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += i + 1 == words.size() ? " and " : ", ";
        text += words[i];
    }
    return text;
}

// Sends the whole chord in one call, with one velocity for all its notes. With velocity 0 the same
// call serves as a release, which is how NotesOff uses it.
void NotesOn(ModuleSession& module, const std::vector<int>& midi, uint32_t velocity)
{
    std::vector<int32_t> codes;
    for (const int note : midi) codes.push_back(CodeForMidiNote(note));
    module.SendNotes(codes, std::vector<uint32_t>(codes.size(), velocity));
}

// The two ways a host ends a note: the contract's note-off code, and a
// note-on of velocity 0, which the adapter passes on as it is.
enum class NoteOffForm { kOffCode, kVelocityZero };
// Indexed by a counter modulo 2 in the longer runs, so both forms get used without doubling the
// render time.
constexpr NoteOffForm kNoteOffForms[] = {NoteOffForm::kOffCode, NoteOffForm::kVelocityZero};

const char* NoteOffName(NoteOffForm form)
{
    return form == NoteOffForm::kOffCode ? "its note-off" : "a note-on of velocity 0";
}

// Ends the notes the last note block started: midi holds them, in order.
void NotesOff(ModuleSession& module, const std::vector<int>& midi, NoteOffForm form)
{
    // The first chord of a run has nothing before it to end.
    if (midi.empty()) return;
    if (form == NoteOffForm::kVelocityZero) {
        NotesOn(module, midi, 0);
        return;
    }
    // The off code carries no pitch, so one is sent for each note, in the places the note-ons had;
    // a chord of three needs three of them.
    module.SendNotes(std::vector<int32_t>(midi.size(), kNoteOffCode), std::vector<uint32_t>(midi.size(), 0));
}

// Blocks rendered until one sounds; -1 when none did within limit.
int BlocksUntilSound(ValidateBlocks& blocks, int limit)
{
    // Counts from 1, so the result reads as "sounds in block 1". A module found too slow ends the
    // loop early and also gives -1, which AudioFailure then reports as slowness.
    for (int i = 1; i <= limit && !blocks.TooSlow(); ++i) {
        blocks.Render(kBlockFrames, 2);
        if (blocks.LastPeak() > ValidateLevels::kSound) return i;
    }
    return -1;
}

// Frames rendered in blocks of frames until the first of kSilentFrames quiet
// ones; -1 when that did not come within the tail.
template <class NextSize>
long long FramesUntilSilence(ValidateBlocks& blocks, double quiet, NextSize next)
{
    constexpr long long kSilentFrames = kSilentRun * kBlockFrames;
    // 5 s at 44100 Hz is 220500 frames. The loop runs kSilentFrames beyond that, so a silence that
    // begins right at the end of the tail still has room to prove itself.
    constexpr long long kTailFrames = static_cast<long long>(kTailSeconds * 44100);
    long long rendered = 0;
    long long silent = 0;
    while (rendered < kTailFrames + kSilentFrames && !blocks.TooSlow()) {
        const int32_t frames = next();
        blocks.Render(frames, 2);
        rendered += frames;
        // A single block at or above quiet sets the run back to 0, so only unbroken silence
        // counts.
        silent = blocks.LastPeak() < quiet ? silent + frames : 0;
        // Gives the frame where the silence began, not where it was proven. If blocks 1 to 10 of
        // 256 sound and 11 to 14 are quiet, rendered is 3584 and silent 1024, and the result is
        // 2560. A quiet block of 4096 frames is enough on its own.
        if (silent >= kSilentFrames) return rendered - silent;
    }
    return -1;
}

// The plain form, for checks that render in blocks of 256 throughout.
long long FramesUntilSilence(ValidateBlocks& blocks, double quiet)
{
    return FramesUntilSilence(blocks, quiet, [] { return kBlockFrames; });
}

std::string AfterSilence(long long frames)
{
    // The cast loses nothing: FramesUntilSilence gives up soon after 5 s, so its results stay far
    // below the 32-bit limit.
    return Seconds(BlockMilliseconds(static_cast<int32_t>(frames)) / 1000.0);
}

// Turns a missing sound or a missing silence into the check's failure. A problem the blocks
// themselves found, such as a bad value, is put first, because it may well be the cause of what
// was or was not heard.
CheckResult AudioFailure(const ValidateBlocks& blocks, const std::string& what)
{
    const std::string problem = blocks.Problem();
    // Stopped for its slowness: what it did not get to is no fault of its own.
    if (blocks.TooSlow()) return CheckFail(problem);
    return CheckFail(problem.empty() ? what : problem + "; " + what);
}

}  // namespace

// Renders with no note sent, on one module for all layouts and sizes, so that a change of block
// size or channel count in mid-life is tried as well. Any problem the blocks report fails the
// check. Sound before the first note does not: it only adds a warning to the passing line.
CheckResult CheckRender(const CheckContext& context)
{
    const bool full = context.strictness >= 3;
    const std::vector<int32_t> sizes = full ? std::vector<int32_t>{0, 1, 64, 256, 512, 1024} : std::vector<int32_t>{0, 1, 256};
    const std::vector<int32_t> layouts = full ? std::vector<int32_t>{2, 1} : std::vector<int32_t>{2};
    // Grows with strictness: at 1 this is 6 blocks of each of 3 sizes, 18 in all; at 3 it is 10 of
    // each of 6 sizes in 2 layouts, 120 in all.
    const int perSize = 4 + 2 * context.strictness;
    auto module = MakeModule(context);
    if (!module) return CheckFail(NoModuleMade(context));
    ValidateBlocks blocks(*module);
    for (const int32_t channels : layouts) {
        for (const int32_t frames : sizes) {
            for (int i = 0; i < perSize && !blocks.TooSlow(); ++i) blocks.Render(frames, channels);
            // Asked after each size and not once at the end, so the message can name the size and
            // layout that brought the problem out.
            const std::string problem = blocks.Problem();
            if (!problem.empty()) {
                return CheckFail(problem + " (by blocks of " + std::to_string(frames) + (frames == 1 ? " frame, " : " frames, ") +
                                 std::to_string(channels) + " channel" + (channels == 1 ? ")" : "s)"));
            }
        }
    }
    std::vector<std::string> sizeNames;
    for (const int32_t frames : sizes) sizeNames.push_back(std::to_string(frames));
    std::string reason = std::to_string(blocks.Blocks()) + " blocks, " + std::to_string(sizes.front()) + " to " +
                         std::to_string(sizes.back()) + " frames: all written, finite and normal";
    // The peak is taken over all the blocks above, in both layouts, so one loud block is enough
    // for the warning.
    const bool sounds = blocks.Levels().Peak() > ValidateLevels::kSilence;
    if (sounds) {
        reason += " (warning: sound before any note, peak " + DecibelsText(blocks.Levels().Peak()) + ")";
    } else {
        reason += ", silent before any note";
    }
    CheckResult result = CheckPass(reason);
    result.Detail("blocks of " + JoinList(sizeNames) + " frames, " + (full ? "2 and 1 channels" : "2 channels") + ", " +
                  std::to_string(perSize) + " of each: every value written, none past the end, no NaN, infinite or "
                  "denormal value");
    Json figures = {{"blocks", blocks.Blocks()}, {"frameSizes", sizes}, {"channelCounts", layouts},
                    {"peakBeforeAnyNoteDbfs", DecibelsFigure(blocks.Levels().Peak())}};
    result.Figures(figures);
    blocks.AddCostTo(result);
    return result;
}

namespace {

// Block sizes a host uses, each rendered against the 256-frame render; 0
// stands for a size that changes from block to block (seeded, 1 to 4096).
constexpr int32_t kHostBlockSizes[] = {1, 32, 64, 100, 1000, 4096, 0};
// The largest block in the sizes above, the upper bound of the changing ones, and the size for the
// long runs further down.
constexpr int32_t kMostFrames = 4096;

std::string SizeName(int32_t frames)
{
    return frames == 0 ? std::string("blocks of changing sizes") : "blocks of " + std::to_string(frames) +
                                                                       (frames == 1 ? " frame" : " frames");
}

struct SizedRender {
    std::vector<double> values;  // the first kHeldNoteFrames frames, two channels
    long long release = -1;      // frames from the note-off to silence; -1: none within the tail
    double lastPeak = 0.0;
    std::string problem;
    // Kept apart from problem: a size with this set is left out of the comparison and listed in
    // the details, while a problem fails the check.
    std::string cutShort;  // stopped for its slowness at a size not judged: nothing to compare
};

// C-4 from frame 0 of a fresh module, held for kHeldNoteFrames, ended in form,
// in blocks of frames (0: changing sizes).
SizedRender RenderAtSize(const CheckContext& context, ValidateBlocks& costs, int32_t frames, NoteOffForm form)
{
    SizedRender render;
    auto module = MakeModule(context);
    if (!module) {
        render.problem = NoModuleMade(context);
        return render;
    }
    ValidateBlocks blocks(*module);
    // Seeded anew for each render, so the changing sizes come out the same on a repeated run with
    // the same seed and a difference can be reproduced.
    std::mt19937 random(context.seed);
    std::uniform_int_distribution<int32_t> sizeOf(1, kMostFrames);
    // The held note and its tail draw from the same sequence, so the sizes go on changing through
    // the release.
    const auto next = [&] { return frames != 0 ? frames : sizeOf(random); };
    render.values = RenderHeldNote(*module, blocks, next);
    NotesOff(*module, {60}, form);
    // After a stop for slowness the tail is not measured. The 0 keeps the caller from reading -1
    // as a note that never ended.
    render.release = blocks.TooSlow() ? 0 : FramesUntilSilence(blocks, ValidateLevels::kSilence, next);
    render.lastPeak = blocks.LastPeak();
    render.problem = blocks.Problem();
    render.cutShort = blocks.CutShort();
    // The module and its blocks end with this function, so their costs are handed to the caller's
    // blocks for the final figures.
    costs.TakeCostsOf(blocks);
    return render;
}

}  // namespace

// Plays phrases, then from strictness 5 the host's stop, then from 6 a sweep of notes, all on one
// module. After that it compares a held C-4 over block sizes, with a fresh module for each. Each
// stage adds its text and figures, which are put together only once everything has passed. The
// stages on the shared module rely on the one before having ended its notes, since a voice left
// over would be heard in the next measurement.
CheckResult CheckNotes(const CheckContext& context)
{
    auto module = MakeModule(context);
    if (!module) return CheckFail(NoModuleMade(context));
    ValidateBlocks blocks(*module);
    // Two blocks before any note measure what the instrument puts out at rest, for the threshold
    // below. They must come before the first NotesOn.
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
    std::vector<std::string> phraseNames;
    Json phraseFigures = Json::array();
    int latestAttack = 0;
    long long slowestRelease = 0;
    for (const auto& phrase : phrases) {
        std::vector<std::string> names;
        for (const int note : phrase) names.push_back(NoteName(note));
        const std::string name = (phrase.size() > 1 ? "chord " : "") + JoinList(names);
        phraseNames.push_back(phrase.size() > 1 ? "a chord" : name);
        std::string heard;
        Json figure = {{"notes", name}};
        // Each phrase once with each form of note-off.
        for (const NoteOffForm form : kNoteOffForms) {
            NotesOn(*module, phrase, kVelocity);
            const int attack = BlocksUntilSound(blocks, kSoundWithinBlocks);
            // An instrument that refused the host site gets no notes and so cannot sound. The
            // message boxes recorded so far are searched for that refusal, so that the failure can
            // give the reason.
            if (attack < 0) {
                bool refused = false;
                for (const auto& box : context.boxes.Boxes()) refused = refused || box.text == kRefusedSiteText;
                return AudioFailure(blocks, "no sound within " + std::to_string(kSoundWithinBlocks) + " blocks (" +
                                                std::to_string(static_cast<int>(BlockMilliseconds(kSoundWithinBlocks * kBlockFrames))) +
                                                " ms) of note-on " + name +
                                                (refused ? " (it refused the host site, so the adapter passes it no notes)" : ""));
            }
            // Holds the note for 2048 more frames, about 46 ms, before it is released, so the
            // note-off does not meet the very start of the sound.
            for (int i = 0; i < 8; ++i) blocks.Render(kBlockFrames, 2);
            NotesOff(*module, phrase, form);
            // This wait also clears the way for the next form: its attack is looked for only after
            // the previous note has gone quiet.
            const long long release = FramesUntilSilence(blocks, quiet);
            if (release < 0) {
                return AudioFailure(blocks, name + " still sounds " + Seconds(kTailSeconds) + " after " +
                                                NoteOffName(form) + " (at " + DecibelsText(blocks.LastPeak()) + ")");
            }
            // The off code runs first in kNoteOffForms, so its part opens the sentence with the
            // name and the attack; the velocity 0 part only adds its own release.
            heard += form == NoteOffForm::kOffCode ? name + " sounds in block " + std::to_string(attack) + ", silent " +
                                                         AfterSilence(release) + " after its note-off"
                                                   : ", " + AfterSilence(release) + " after a note-on of velocity 0";
            latestAttack = std::max(latestAttack, attack);
            slowestRelease = std::max(slowestRelease, release);
            // Rounded to whole milliseconds and then given in seconds, so 58.05 ms becomes 0.058.
            const double releaseSeconds = std::round(BlockMilliseconds(static_cast<int32_t>(release))) / 1000.0;
            if (form == NoteOffForm::kOffCode) {
                figure["soundsInBlock"] = attack;
                figure["silentAfterNoteOffSeconds"] = releaseSeconds;
            } else {
                figure["silentAfterVelocityZeroSeconds"] = releaseSeconds;
            }
        }
        played.push_back(heard);
        phraseFigures.push_back(figure);
    }
    Json figures = {{"phrases", phraseFigures}};

    std::string stopped;
    if (context.strictness >= 5) {
        // The host's stop ends what sounds, as when the transport stops.
        const std::vector<int> chord = {60, 64, 67};
        NotesOn(*module, chord, kVelocity);
        for (int i = 0; i < 8; ++i) blocks.Render(kBlockFrames, 2);
        module->StopEvents();
        const long long release = FramesUntilSilence(blocks, quiet);
        if (release < 0) {
            return AudioFailure(blocks, "a held chord C-4, E-4 and G-4 still sounds " + Seconds(kTailSeconds) +
                                            " after the host's stop (slot 25) (at " + DecibelsText(blocks.LastPeak()) + ")");
        }
        // Sent only after the silence has been measured, so the stop alone has to bring it about.
        // The three notes then still get their note-offs, and the sweep that follows starts with
        // none held.
        NotesOff(*module, chord, NoteOffForm::kOffCode);
        stopped = "a held chord silent " + AfterSilence(release) + " after the host's stop";
        figures["silentAfterStopSeconds"] = std::round(BlockMilliseconds(static_cast<int32_t>(release))) / 1000.0;
    }

    std::string range;
    if (context.strictness >= 10) {
        // Every code, each released and silent before the next: no voice
        // stealing hides a note that never ends.
        int sounded = 0;
        for (int midi = 0; midi < 128 && !blocks.TooSlow(); ++midi) {
            NotesOn(*module, {midi}, kVelocity);
            blocks.Render(kBlockFrames, 2);
            // Two blocks are listened to, and sound in either one counts, so a note with a slow
            // start is not missed.
            bool sound = blocks.LastPeak() > ValidateLevels::kSound;
            blocks.Render(kBlockFrames, 2);
            sound = sound || blocks.LastPeak() > ValidateLevels::kSound;
            // Even notes end with the off code and odd ones with velocity 0.
            const NoteOffForm form = kNoteOffForms[midi % 2];
            NotesOff(*module, {midi}, form);
            // A silent note is only counted, not failed: an instrument need not cover the whole
            // range. What the sweep demands is that each note ends.
            if (sound) ++sounded;
            if (FramesUntilSilence(blocks, quiet) < 0) {
                return AudioFailure(blocks, "note " + std::to_string(midi) + " (" + NoteName(midi) + ") still sounds " +
                                                Seconds(kTailSeconds) + " after " + NoteOffName(form) + " (at " +
                                                DecibelsText(blocks.LastPeak()) + ")");
            }
        }
        range = "every note 0 to 127 silent after its release, " + std::to_string(sounded) + " of them sounding";
        figures["notesReleased"] = 128;
        figures["notesSounding"] = sounded;
    } else if (context.strictness >= 6) {
        int sounded = 0;
        for (int midi = 0; midi < 120 && !blocks.TooSlow(); ++midi) {  // octaves 0 to 9, every semitone
            NotesOn(*module, {midi}, kVelocity);
            blocks.Render(kBlockFrames, 2);
            bool sound = blocks.LastPeak() > ValidateLevels::kSound;
            blocks.Render(kBlockFrames, 2);
            sound = sound || blocks.LastPeak() > ValidateLevels::kSound;
            // Here the next note starts one block after the release, so tails may overlap. Silence
            // is asked for once, after the last note, which takes far less time than the full
            // sweep above.
            NotesOff(*module, {midi}, kNoteOffForms[midi % 2]);
            blocks.Render(kBlockFrames, 2);
            if (sound) ++sounded;
        }
        if (FramesUntilSilence(blocks, quiet) < 0) {
            return AudioFailure(blocks, "still sounding " + Seconds(kTailSeconds) + " after notes across octaves 0 to 9");
        }
        range = "120 codes over octaves 0 to 9, " + std::to_string(sounded) + " of them sounding";
        figures["codesPlayed"] = 120;
        figures["codesSounding"] = sounded;
    }
    if (!blocks.Problem().empty()) return CheckFail(blocks.Problem());

    // The same held note in the block sizes hosts use, against 256 frames.
    const SizedRender reference = RenderAtSize(context, blocks, kBlockFrames, NoteOffForm::kOffCode);
    if (!reference.problem.empty()) return CheckFail(reference.problem + " (" + SizeName(kBlockFrames) + ")");
    std::vector<std::string> sizes;
    std::vector<std::string> cutShort;
    bool changingAlike = false;
    for (size_t i = 0; i < std::size(kHostBlockSizes); ++i) {
        const int32_t frames = kHostBlockSizes[i];
        // By position in the list: 1, 64, 1000 and the changing sizes end with the off code; 32,
        // 100 and 4096 with velocity 0.
        const NoteOffForm form = kNoteOffForms[i % 2];
        const SizedRender render = RenderAtSize(context, blocks, frames, form);
        const std::string at = " (" + SizeName(frames) + ")";
        if (!render.problem.empty()) return CheckFail(render.problem + at);
        if (!render.cutShort.empty()) {
            cutShort.push_back(render.cutShort);
            continue;
        }
        const std::string difference = HeldNoteDifference(reference.values, render.values, "the 256-frame render");
        if (!difference.empty()) return CheckFail(SizeName(frames) + ": " + difference);
        if (render.release < 0) {
            return CheckFail(SizeName(frames) + ": C-4 still sounds " + Seconds(kTailSeconds) + " after " +
                             NoteOffName(form) + " (at " + DecibelsText(render.lastPeak) + ")");
        }
        // sizes holds numbers only, because they are turned back into integers for the figures.
        // The changing sizes have no number and are kept as a flag.
        if (frames != 0) {
            sizes.push_back(std::to_string(frames));
        } else {
            changingAlike = true;
        }
    }
    if (!blocks.Problem().empty()) return CheckFail(blocks.Problem());
    // The line: what sounded and ended, with the slowest figures; the
    // detail: each phrase, the stop, the range and the block sizes.
    std::string reason = JoinList(phraseNames) + (phraseNames.size() == 1 ? " sounds" : " sound") + " by block " +
                         std::to_string(latestAttack) + ", silent within " +
                         AfterSilence(slowestRelease) + " of either note-off";
    if (!stopped.empty()) reason += "; silent after the host's stop";
    if (context.strictness >= 10) reason += "; notes 0 to 127 each released";
    // At most 7: the six fixed sizes and the changing ones. The 256-frame reference is not
    // counted, as it would only be compared with itself.
    const size_t alike = sizes.size() + (changingAlike ? 1 : 0);
    reason += "; a held C-4 alike in " + std::to_string(alike) + " block sizes";
    if (!cutShort.empty()) {
        reason += " (" + std::to_string(cutShort.size()) + (cutShort.size() == 1 ? " size" : " sizes") +
                  " cut short for slowness, not judged)";
    }
    CheckResult result = CheckPass(reason);
    for (const auto& p : played) result.Detail(p);
    result.Detail(stopped).Detail(range);
    result.Detail("a held C-4 in blocks of " + JoinList(sizes) + " frames" +
                  (changingAlike ? " and of sizes changing from block to block" : "") + " within " +
                  Number("%.0f", kHeldNoteToleranceDb) + " dB of the 256-frame render in every " +
                  std::to_string(kHeldNoteWindowFrames) + "-frame window, and silent after it");
    for (const auto& c : cutShort) result.Detail(c);
    std::vector<int32_t> alikeSizes;
    for (const auto& size : sizes) alikeSizes.push_back(std::stoi(size));
    figures["heldNoteAlikeInFrames"] = alikeSizes;
    figures["heldNoteAlikeInChangingSizes"] = changingAlike;
    figures["heldNoteToleranceDb"] = kHeldNoteToleranceDb;
    figures["heldNoteWindowFrames"] = kHeldNoteWindowFrames;
    figures["sizesCutShort"] = cutShort.size();
    result.Figures(figures);
    blocks.AddCostTo(result);
    return result;
}

// One module plays random chords in random block sizes for as long as the strictness asks, then
// from 10 on to ten minutes, and from 8 for 500 blocks beside an open editor. The frame count of
// blocks drives everything: the length of each stage, the chord times and the figures at the end.
CheckResult CheckStability(const CheckContext& context)
{
    if (context.strictness < 6) return CheckSkip("runs from strictness 6");
    // As many frames as that many 256-frame blocks, in the sizes hosts use.
    const long long total = 2000LL * (context.strictness - 5) * kBlockFrames;
    constexpr int32_t kSizes[] = {1, 64, 100, 256, 1000, 4096};
    // A single generator feeds the notes, chords, velocities and sizes, so an added or moved draw
    // changes everything after it, even with the same seed.
    std::mt19937 random(context.seed);
    std::uniform_int_distribution<int> noteOf(24, 96);
    std::uniform_int_distribution<int> chordOf(1, 4);
    std::uniform_int_distribution<uint32_t> velocityOf(1, 127);
    std::uniform_int_distribution<size_t> sizeOf(0, std::size(kSizes) - 1);

    auto module = MakeModule(context);
    if (!module) return CheckFail(NoModuleMade(context));
    ValidateBlocks blocks(*module);
    std::vector<int> sounding;
    int chords = 0;
    long long chordAt = 0;
    // Every 2048 frames the last chord ends, in either form, and a new one starts.
    const auto play = [&] {
        // Runs before each block, so a chord changes at the first block boundary at or past its
        // time. In blocks of 4096 frames, that is at every block.
        if (blocks.Frames() < chordAt) return;
        chordAt = blocks.Frames() + 8 * kBlockFrames;
        // The old chord must end before sounding is overwritten, since NotesOff needs to know how
        // many notes there were and, for velocity 0, which ones. chords counts those already
        // started, so the form alternates from one chord to the next.
        NotesOff(*module, sounding, kNoteOffForms[chords % 2]);
        sounding.assign(static_cast<size_t>(chordOf(random)), 0);
        // The same note may be drawn twice in a chord. Both stay in the list, so both are also
        // released.
        for (int& note : sounding) note = noteOf(random);
        NotesOn(*module, sounding, velocityOf(random));
        ++chords;
    };
    long long checkedAt = 0;
    while (blocks.Frames() < total && !blocks.TooSlow()) {
        play();
        blocks.Render(kSizes[sizeOf(random)], 2);
        // About every 2.9 s of audio, 128000 frames, so that a fault stops the run early. What
        // comes after the last of these looks is covered by the later tests.
        if (blocks.Frames() - checkedAt >= 500 * kBlockFrames) {
            checkedAt = blocks.Frames();
            if (!blocks.Problem().empty()) {
                return CheckFail(blocks.Problem() + " by block " + std::to_string(blocks.Blocks()));
            }
        }
    }
    std::string reason = std::to_string(blocks.Blocks()) + " blocks of 1 to 4096 frames (" +
                         Seconds(blocks.Frames() / 44100.0) + ") with " + std::to_string(chords) + " chords";
    if (context.strictness >= 10) {
        // What comes after the first minute: a time bomb, a counter that
        // wraps. The rest of ten minutes in the largest blocks, which render
        // in seconds.
        constexpr long long kTenMinutes = 10LL * 60 * 44100;
        const long long before = blocks.Blocks();
        // The frames already rendered count towards the ten minutes, 26460000 in all, which leaves
        // some 5800 blocks of 4096. Each is tested, so the failure can name its time.
        while (blocks.Frames() < kTenMinutes && !blocks.TooSlow()) {
            play();
            blocks.Render(kMostFrames, 2);
            if (!blocks.Problem().empty()) {
                return CheckFail(blocks.Problem() + " by " + Seconds(blocks.Frames() / 44100.0) + " of chords");
            }
        }
        reason += ", then " + std::to_string(blocks.Blocks() - before) + " of 4096 frames to " +
                  Seconds(blocks.Frames() / 44100.0) + " with " + std::to_string(chords) + " chords in all";
    }
    NotesOff(*module, sounding, NoteOffForm::kOffCode);
    // Without this, the first play beside the editor would send note-offs for a chord that has
    // already ended.
    sounding.clear();

    std::string beside;
    int editorBlocks = 0;
    if (context.strictness >= 8) {
        if (context.skipEditor) {
            beside = "the editor not opened beside it (--skip-editor)";
        } else if (!module->HasEditorPage(0)) {
            beside = "no editor to render beside";
        } else {
            // The parent of the editor's window. Without a display there is none, and the check
            // passes with a note saying so, since the rendering itself has been done.
            ValidateHostWindow host;
            if (host.Get() == nullptr) return CheckPass(reason + "; " + std::string(ValidateHostWindow::kNoDisplay) + " beside it");
            HWND editor = module->OpenEditor(0, host.Get());
            if (editor == nullptr) return CheckFail(reason + ", then the editor did not open");
            ShowWindow(editor, SW_SHOW);
            // Shown without activation, so the window does not take the focus from whatever the
            // user is working in.
            ShowWindow(host.Get(), SW_SHOWNOACTIVATE);
            constexpr int kEditorBlocks = 500;
            for (int b = 0; b < kEditorBlocks && !blocks.TooSlow(); ++b) {
                play();
                blocks.Render(kBlockFrames, 2);
                // Rendering and messages share this thread, so the editor can paint and run its
                // timers only between blocks, through this call.
                ValidateHostWindow::Pump();
            }
            NotesOff(*module, sounding, NoteOffForm::kOffCode);
            // The module closes its editor while the window still exists; only then is the window
            // destroyed. The notes are ended before both.
            module->CloseEditor();
            DestroyWindow(editor);
            reason += "; " + std::to_string(kEditorBlocks) + " more of 256 frames with the editor open";
            editorBlocks = kEditorBlocks;
        }
    }
    const std::string problem = blocks.Problem();
    if (!problem.empty()) return CheckFail(problem);
    std::string line = Seconds(blocks.Frames() / 44100.0) + " of chords in blocks of 1 to 4096 frames, all finite and normal";
    // Joins the short line for the report; the longer reason with its counts of blocks and chords
    // goes into the detail.
    if (editorBlocks > 0) line += ", " + std::to_string(editorBlocks) + " blocks of them with the editor open";
    if (!beside.empty()) line += "; " + beside;
    CheckResult result = CheckPass(line);
    result.Detail(reason + ", no NaN, infinite or denormal value");
    // Frames divided by 44.1 are milliseconds, rounded and then given in seconds: 44100 frames
    // become 1000 and then 1.0.
    result.Figures({{"blocks", blocks.Blocks()},
                    {"audioSeconds", std::round(blocks.Frames() / 44.1) / 1000.0},
                    {"chords", chords},
                    {"editorBlocks", editorBlocks}});
    blocks.AddCostTo(result);
    return result;
}

namespace {

// The run past 2^31 frames stops once it has rendered this long and would
// need more than the budget in all: the sample needs about 10 s.
constexpr double kLongCountJudgedAfterSeconds = 3.0;
// Getting past 2^31 frames is about 48700 s of audio, so a module has to render its silence some
// 540 times faster than real time to stay within this.
constexpr double kLongCountBudgetSeconds = 90.0;

}  // namespace

// Brings a module past 2^31 frames with silent blocks and then asks for one C-4, to see whether it
// still sounds and renders well. It can end in three ways: passed, failed, or passed as not judged
// when the module would take too long to get there.
CheckResult CheckLongCount(const CheckContext& context)
{
    // A host whose song runs for hours has carried the plug-in's own count
    // of frames past 2^31: the contract gives the module no position to start
    // from, so only that many frames rendered get it there. Silent blocks
    // of the largest size, unscanned until the count has passed it.
    constexpr long long kPast = (1LL << 31) + 16 * kMostFrames;
    auto module = MakeModule(context, false);
    if (!module) return CheckFail(NoModuleMade(context));
    // Two channels of 4096 frames, used again for each block. The module is called directly here,
    // not through ValidateBlocks, which keeps the scan out of the time measured.
    std::vector<double> buffer(2 * static_cast<size_t>(kMostFrames));
    const ULONGLONG started = GetTickCount64();
    long long frames = 0;
    long long said = 0;
    std::string fault;
    while (frames < kPast) {
        module->Render(buffer.data(), kMostFrames, 2);
        frames += kMostFrames;
        // Every 256 blocks, 1048576 frames or about 24 s of audio, so that printing and the look
        // for a fault cost next to nothing.
        if (frames - said >= 256LL * kMostFrames) {
            said = frames;
            // Said as it goes, so a check ended for its time says how far it got.
            const double seconds = static_cast<double>(GetTickCount64() - started) / 1000.0;
            std::printf("\n%s%lld %.3f %.3f\n", kProgressTag, frames / kMostFrames, frames / 44100.0, seconds);
            // Output to a pipe is buffered, and a process that is ended from outside would lose
            // the lines not yet flushed.
            std::fflush(stdout);
            if (module->Fault(fault)) break;
            // A plug-in whose silence renders a few hundred times faster than
            // real time serves any song, yet would take many minutes here:
            // not tried, and said so, rather than a run that outlasts the rest.
            const double projected = seconds * static_cast<double>(kPast) / static_cast<double>(frames);
            if (seconds >= kLongCountJudgedAfterSeconds && projected > kLongCountBudgetSeconds) {
                CheckResult result = CheckPass(
                    "2^31 frames not reached (not judged: its silence renders " +
                    Number("%.0f", frames / 44100.0 / seconds) + " x faster than real time, " +
                    Number("%.0f s", projected) + " to get there)");
                result.Detail("stopped after " + std::to_string(frames) + " frames in " + Number("%.1f s", seconds));
                return result;
            }
        }
    }
    const double seconds = static_cast<double>(GetTickCount64() - started) / 1000.0;
    ValidateBlocks blocks(*module);
    // Stays -1 when the module has faulted, so a fault ends in a failure below even if blocks has
    // no problem to report.
    int attack = -1;
    if (!module->Fault(fault)) {
        NotesOn(*module, {60}, kVelocity);
        attack = BlocksUntilSound(blocks, kSoundWithinBlocks);
    }
    NotesOff(*module, {60}, NoteOffForm::kOffCode);
    // Sixteen blocks after the note-off put the release under the scan too, before the problem is
    // asked for.
    for (int i = 0; i < 16; ++i) blocks.Render(kBlockFrames, 2);
    const std::string problem = blocks.Problem();
    char text[160];
    std::snprintf(text, sizeof text, "the count past 2^31: %lld frames in %lld silent blocks of 4096 (%.1f h of audio in %.1f s)",
                  frames, frames / kMostFrames, frames / 44100.0 / 3600.0, seconds);
    // Starts as a pass and is replaced when something was wrong. A problem in the blocks goes
    // before a missing sound, as it says more; the detail and figures are added last so that they
    // go with either outcome.
    CheckResult result = CheckPass("past 2^31 frames, C-4 sounds in block " + std::to_string(attack));
    if (!problem.empty()) result = CheckFail("past 2^31 frames, " + problem);
    if (problem.empty() && attack < 0) {
        result = CheckFail("past 2^31 frames, C-4 did not sound within " + std::to_string(kSoundWithinBlocks) + " blocks");
    }
    result.Detail(text);
    // A note that did not sound is given as null, so a reader of the figures does not take -1 for
    // a block number.
    result.Figures({{"pastTwoTo31", {{"frames", frames},
                                     {"silentBlocks", frames / kMostFrames},
                                     {"renderSeconds", std::round(seconds * 10.0) / 10.0},
                                     {"soundsInBlock", attack < 0 ? Json(nullptr) : Json(attack)}}}});
    return result;
}
