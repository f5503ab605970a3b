// A phrase rendered through a module to a WAV file: note steps at fixed
// times, blocks through the "audio" handler, and the output's level.
#pragma once

#include <string>
#include <vector>

#include "Commands.h"

class ModuleSession;

struct RenderOptions {
    std::string notes;
    double stepMs = 250.0;
    double seconds = -1.0;  // below 0: the steps and a one-second tail
    int blockFrames = 256;
    unsigned velocity = 100;
    bool floatSamples = false;
    std::string out;
};

struct RenderResult {
    long long frames = 0;
    double peak = 0.0;  // of full scale 1.0
    double rms = 0.0;
};

// Reads the render options among args; false with a message for bad ones.
bool ParseRenderOptions(const Args& args, RenderOptions& options, std::string& error);

// Renders the phrase; false with a message when the notes or the file fail.
bool RunRenderJob(ModuleSession& module, const RenderOptions& options, RenderResult& result, std::string& error);

double ToDecibels(double level);
