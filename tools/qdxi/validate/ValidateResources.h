// What the process holds that a plug-in can leak call by call: kernel
// handles (counted as hostkit's ProcessUse counts them, since Wine's own
// counter answers 0), GDI objects and windows. Wine answers 0 for the GUI
// resource counts too: there GDI objects are counted by trying every slot of
// the process's handle table (Wine takes a handle's low word as its slot),
// windows by enumerating those of this process, message-only ones included.
#pragma once

class ValidateResources {
public:
    long handles = 0;
    long gdiObjects = 0;
    long windows = 0;

    static ValidateResources Now();
};
