// A render through a module to a WAV file: the notes of a --notes phrase or
// of a MIDI file sent through the "notes" handler at their frames, blocks
// through the "audio" handler, and the output's level.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "Commands.h"

class ModuleSession;
class PathGuard;

struct RenderOptions {
    std::string notes;
    std::string midi;
    std::set<int> tracks;    // empty: all
    std::set<int> channels;  // empty: all
    double stepMs = 250.0;
    double seconds = -1.0;  // below 0: the notes and the tail
    double tail = -1.0;     // below 0: until the release has died out
    int blockFrames = 256;
    unsigned velocity = 100;
    bool floatSamples = false;
    std::string out;
    std::string waveform;

    // Its files, for the check of outputs against inputs.
    void AddPaths(PathGuard& guard) const;
};

struct RenderResult {
    long long frames = 0;
    double peak = 0.0;  // of full scale 1.0
    double rms = 0.0;
    std::vector<std::string> notices;  // what the listener should know about the notes
};

// Reads the render options among args; false with a message for bad ones.
bool ParseRenderOptions(const Args& args, RenderOptions& options, std::string& error);

// Renders; false with a message when the notes, the MIDI file or the output
// fail, in which case no WAV file is left behind. The caller has checked the
// paths (AddPaths).
bool RunRenderJob(ModuleSession& module, const RenderOptions& options, RenderResult& result, std::string& error);

double ToDecibels(double level);
