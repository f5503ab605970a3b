// A window's picture, its children included, saved as a PNG.
#pragma once

#include <windows.h>

#include <string>

class OutputFile;

class WindowScreenshot {
public:
    // Paints the window and its children into a bitmap of the window's size
    // and writes it to the open file, for its caller to commit.
    static bool Save(HWND window, OutputFile& file, std::string& error);
};
