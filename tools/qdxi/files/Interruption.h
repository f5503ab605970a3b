// Ctrl-C (SIGINT under Wine), Ctrl-Break and a closing console as a request
// to stop. A render asks between blocks and leaves by its own path, saying
// how far it got and removing what it made; at any other time qdxi ends at
// once, its temporary files removed by the system as their handles go.
// Putting outputs in place holds an interruption back until all are in
// place or none is, so no old file is left aside.
#pragma once

class Interruption {
public:
    // Once, at the start of main.
    static void Install();
    // Main's last step: a handler of a closing console, waiting for the
    // render to finish its cleanup, may let the system end the process.
    static void Finished();

    // An output is in place: said if qdxi is ended later.
    static void Written();

    static bool Requested();
    // 130 for Ctrl-C (what a shell gives for SIGINT), 1 for the others.
    static int ExitCode();
    // "Ctrl-C", "Ctrl-Break", "the console closing".
    static const char* What();

    // While one lives, an interruption only sets the request; the code that
    // holds it stops by its own path.
    class Held {
    public:
        Held();
        ~Held();
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
    };
};
