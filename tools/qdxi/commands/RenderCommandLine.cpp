/*
 * Ties the render options to a RenderOptions while CLI11 parses, and judges afterwards what the
 * parser was not told. The constructor registers each option with the rules the parser enforces
 * itself: value checks, excludes and needs. It keeps the option pointers, so that AnyGiven and
 * Check can ask whether an option was typed, which its value alone would not show. Both answers
 * mean something only once parsing is done.
 */
#include "RenderCommandLine.h"

#include "NoteSchedule.h"
#include "OptionChecks.h"

namespace {

// The steps of --notes, read as the render will read them: a bad note is a
// mistake on the command line, found before anything runs.
CLI::Validator Steps()
{
    // CLI11 takes an empty string as a pass and anything else as the message to show. The schedule
    // built here is thrown away, and --step-ms and --velocity are not consulted: 250 ms and 100
    // are the defaults their help gives.
    return CLI::Validator(
        [](std::string& text) -> std::string {
            NoteSchedule schedule;
            std::string error;
            // True for an empty text as well as a blank one, so neither reaches FromSteps.
            if (text.find_first_not_of(" \t\r\n") == std::string::npos) return "takes at least one step, like C-4";
            return schedule.FromSteps(text, 250.0, 100, error) ? std::string() : error;
        },
        "", "steps");
}

}  // namespace

RenderCommandLine::RenderCommandLine(CLI::App& command, RenderOptions& o) : options_(o)
{
    notes_ = command.add_option("--notes", o.notes,
                                "steps to play, like \"C-4 E-4,G-4 - off\": a note or chord per step, - holds, off rests")
                 ->type_name("STEPS")
                 ->check(Steps());
    notesFile_ = command.add_option("--notes-file", o.notesFile, "the steps from a text file, for more than a command line holds")
                     ->type_name("FILE")->check(OptionChecks::NotEmpty());
    midi_ = command.add_option("--midi", o.midi, "a Standard MIDI File to play")->type_name("FILE.mid")->check(OptionChecks::NotEmpty());
    // In CLI11 excludes works both ways, so these three pairs let at most one source through. That
    // at least one is given is left to Check.
    notes_->excludes(notesFile_)->excludes(midi_);
    notesFile_->excludes(midi_);
    auto* tracks = command.add_option_function<std::string>(
        "--tracks", [&o](const std::string& text) { OptionChecks::ParseList(text, 1, 65535, o.tracks); },
        "only these tracks of the MIDI file, counted from 1, like 2,4-6 (default: all)");
    // The check runs before the option's function and has the same bounds as its ParseList. Change
    // both together: the function reports no error of its own. As an example, 2,4-6 names tracks
    // 2, 4, 5 and 6.
    tracks->type_name("LIST")->check(OptionChecks::List(1, 65535))->needs(midi_);
    auto* channels = command.add_option_function<std::string>(
        "--channels", [&o](const std::string& text) { OptionChecks::ParseList(text, 1, 16, o.channels); },
        "only these MIDI channels, 1 to 16, like 1-9,11-16 (default: all)");
    channels->type_name("LIST")->check(OptionChecks::List(1, 16))->needs(midi_);
    auto* toEnd = command.add_flag("--to-end-of-track", o.toEndOfTrack,
                                   "render to the MIDI file's own end (its last end-of-track), not just past its last note");
    toEnd->needs(midi_);
    stepMs_ = command.add_option("--step-ms", o.stepMs, "how long each step lasts, 1 to 60000 ms (default 250)")
                  ->type_name("MS")
                  ->check(OptionChecks::Real(1, 60000));
    velocity_ = command.add_option("--velocity", o.velocity, "every step's note velocity, 1 to 127 (default 100)")
                    ->type_name("V")
                    ->check(OptionChecks::Whole(1, 127));
    auto* seconds = command.add_option("--seconds", o.seconds, "a fixed length, 0 to 3600 seconds (default: the music and its release)")
                        ->type_name("S")
                        ->check(OptionChecks::Real(0, 3600));
    auto* tail = command.add_option("--tail", o.tail, "a fixed tail after the music, 0 to 600 seconds (default: until silent)")
                     ->type_name("S")
                     ->check(OptionChecks::Real(0, 600));
    seconds->excludes(tail);
    auto* frames = command.add_option("--frames", o.blockFrames, "the longest block, 1 to 8192 frames (default 256); blocks also end where notes fall")
                       ->type_name("F")
                       ->check(OptionChecks::Whole(1, 8192));
    auto* minNote = command.add_option("--min-note-ms", o.minNoteMs, "the shortest note, 0 to 1000 ms: shorter ones are lengthened to it (default 10; 0 keeps every length)")
                        ->type_name("MS")
                        ->check(OptionChecks::Real(0, 1000));
    auto* gain = command.add_option("--gain", o.gainDb, "a gain on the whole render in decibels, -96 to 24, like -6 for half the level (default 0)")
                     ->type_name("DB")
                     ->check(OptionChecks::Real(-96, 24));
    auto* floats = command.add_flag("--float", o.floatSamples, "a 32-bit float WAV, which keeps peaks over full scale (default: 16-bit)");
    auto* bits = command.add_option("--bits", o.bits, "a PCM WAV of 16 or 24 bits (default 16)")
                     ->type_name("N")
                     ->check(CLI::IsMember({16, 24}));
    // Both choose the sample format, so even --bits 16, the default, is refused beside --float.
    bits->excludes(floats);
    auto* out = command.add_option("--out", o.out, "the WAV file to write (needed)")->type_name("FILE.wav")->check(OptionChecks::OutputName());
    auto* waveform = command.add_option("--waveform", o.waveform, "also a picture of the render's waveform")->type_name("FILE.png")->check(OptionChecks::OutputName());
    auto* verbose = command.add_flag("--verbose", o.verbose, "also how the notes reached the instrument, block by block");
    // An option left out of this list would go unnoticed by AnyGiven, and state load would then
    // accept it without --render and ignore it.
    all_ = {notes_, notesFile_, midi_, tracks, channels, toEnd, stepMs_, velocity_, seconds, tail, frames, minNote, gain, floats, bits, out,
            waveform, verbose};
}

bool RenderCommandLine::AnyGiven() const
{
    for (const CLI::Option* option : all_) {
        // Counts how often the option was typed, so --gain 0 counts as given although 0 is the
        // default.
        if (option->count() > 0) return true;
    }
    return false;
}

bool RenderCommandLine::Check(std::string& error) const
{
    if (notes_->count() == 0 && notesFile_->count() == 0 && midi_->count() == 0) {
        error = "nothing to play: give --notes, --notes-file or --midi";
        return false;
    }
    // No excludes covers these pairs, so the parser lets them pass and they are refused here.
    // --midi with --velocity 100 fails too, although 100 is the default.
    if (midi_->count() > 0 && (stepMs_->count() > 0 || velocity_->count() > 0)) {
        error = "--step-ms and --velocity are for steps (--notes, --notes-file); a MIDI file has its own";
        return false;
    }
    // Not marked required for the parser, which would then demand --out of a state load without
    // --render.
    if (options_.out.empty()) {
        error = "--out FILE.wav is needed";
        return false;
    }
    return true;
}
