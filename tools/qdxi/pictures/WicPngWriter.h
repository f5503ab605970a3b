// Pictures saved as PNG files by Windows' own imaging component (WIC).
#pragma once

#include <string>

class BitmapCanvas;

class WicPngWriter {
public:
    // The canvas as a 24-bit RGB PNG; false with a message when WIC or the file fails.
    static bool Save(const BitmapCanvas& canvas, const std::string& path, std::string& error);
};
