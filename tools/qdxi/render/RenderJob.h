// A render through a module to a WAV file: the notes of a --notes phrase or
// of a MIDI file sent through the "notes" handler at their frames, blocks
// through the "audio" handler that end where the next note falls, and the
// output's level.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "WavWriter.h"

class ModuleSession;
class PathGuard;

struct RenderOptions {
    std::string notes;
    std::string notesFile;
    std::string midi;
    std::set<int> tracks;    // empty: all
    std::set<int> channels;  // empty: all
    bool toEndOfTrack = false;  // a MIDI render lasts to the file's end, not its last note
    double stepMs = 250.0;
    double seconds = -1.0;  // below 0: the notes and the tail
    double tail = -1.0;     // below 0: until the release has died out
    int blockFrames = 256;  // the longest block; blocks also end where events fall
    double minNoteMs = 10.0;  // shorter notes are lengthened to this; 0 for none
    int velocity = 100;
    double gainDb = 0.0;
    bool floatSamples = false;
    int bits = 16;  // of a PCM file: 16 or 24
    bool verbose = false;
    std::string out;
    std::string waveform;

    WavWriter::Format Format() const
    {
        return floatSamples ? WavWriter::Format::kFloat32 : bits == 24 ? WavWriter::Format::kPcm24 : WavWriter::Format::kPcm16;
    }
    // Its files, made full, for the check of outputs against inputs.
    void AddPaths(PathGuard& guard);
};

struct RenderResult {
    long long frames = 0;
    long long blocks = 0;
    double peak = 0.0;  // of full scale 1.0
    double rms = 0.0;
    std::string summary;               // the notes, in a musician's words
    std::vector<std::string> notices;  // what the listener should know
    std::vector<std::string> details;  // how the notes reached the port, for --verbose
};

// Renders; returns the exit code, with a message in error for 1 (the notes,
// the MIDI file or the output failed, and no WAV file is left behind), 2
// (an option names what the file lacks, or a MIDI file was given as steps)
// and an interruption's (Interruption::ExitCode; how far it got, and the
// old files unchanged). The caller has checked the paths (AddPaths) and
// holds back interruptions (Interruption::Held).
int RunRenderJob(ModuleSession& module, const RenderOptions& options, RenderResult& result, std::string& error);

double ToDecibels(double level);
