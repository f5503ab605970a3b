// Moves the controls of an open property page as a user would, so that an
// instrument of unknown make reaches a state other than its defaults through
// its own page: each trackbar to another position and each drop-down list to
// another item, told to the page as the controls themselves tell it.
// Buttons and edit fields are left alone: a button may open a dialog that
// waits for a person, and an edit field's text means what the page says.
#pragma once

#include <windows.h>

class ValidatePageMoves {
public:
    // Every trackbar and drop-down list below window; how many were moved.
    static int MoveControls(HWND window);
};
