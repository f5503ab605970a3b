// Pictures saved as PNG files by Windows' own imaging component (WIC).
#pragma once

#include <string>

class BitmapCanvas;
class OutputFile;

class WicPngWriter {
public:
    // The canvas as a 24-bit RGB PNG into an open file, for its caller to
    // commit; false with a message when WIC or a write fails.
    static bool Save(const BitmapCanvas& canvas, OutputFile& file, std::string& error);
};
