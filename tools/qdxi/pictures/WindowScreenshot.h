// A window's picture, its children included, saved as a PNG.
#pragma once

#include <windows.h>

#include <string>

class WindowScreenshot {
public:
    // Paints the window and its children into a bitmap of the window's size and saves it.
    static bool Save(HWND window, const std::string& path, std::string& error);
};
