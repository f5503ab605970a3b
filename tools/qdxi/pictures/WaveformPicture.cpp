/*
 * Draws a render's peaks with GDI and hands the finished canvas to WicPngWriter. The picture is
 * built back to front: a white ground, then for each channel a lane with its grid lines and one
 * vertical bar per pixel column, then the time axis below. Lanes and axis share one mapping from
 * seconds to pixels, so the grid lines stand over their ticks. A successful save leaves the file
 * for the caller to commit.
 */
#include "WaveformPicture.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "BitmapCanvas.h"
#include "PeakEnvelope.h"
#include "WicPngWriter.h"

namespace {

constexpr int kLeft = 28;     // room for the lane names
constexpr int kRight = 16;
constexpr int kTop = 8;
constexpr int kGap = 6;
constexpr int kAxis = 26;     // ticks and their labels
constexpr COLORREF kBackground = RGB(255, 255, 255);
constexpr COLORREF kLane = RGB(244, 246, 250);
constexpr COLORREF kGrid = RGB(214, 219, 228);
constexpr COLORREF kWave = RGB(38, 86, 160);
constexpr COLORREF kText = RGB(60, 60, 60);

// FillRect leaves out the right and bottom edges, so a line one pixel wide is passed as x to x +
// 1.
void Fill(HDC dc, int left, int top, int right, int bottom, COLORREF color)
{
    const RECT r = {left, top, right, bottom};
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

// A tick step that gives at most about ten labels.
double TickStep(double seconds)
{
    // Ascending, so the first step that fits is the finest: 45 s passes over 2 (22.5 steps) and
    // takes 5 (9 steps).
    static const double kSteps[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1200, 1800, 3600};
    for (double step : kSteps) {
        if (seconds / step <= 10.0) return step;
    }
    return 7200;
}

}  // namespace

bool WaveformPicture::Save(const PeakEnvelope& envelope, double rate, OutputFile& file, std::string& error)
{
    const int channels = envelope.Channels();
    const int height = kTop + channels * kLaneHeight + (channels - 1) * kGap + kAxis;
    BitmapCanvas canvas(kWidth, height);
    if (!canvas.Ok()) return error = "cannot make a bitmap for the waveform", false;
    HDC dc = canvas.Dc();
    const int plotWidth = kWidth - kLeft - kRight;
    const double seconds = envelope.Frames() / rate;
    const double step = TickStep(seconds);
    // The guard keeps an empty render from dividing by zero: its times all map to the left edge.
    const auto xOf = [&](double t) { return kLeft + static_cast<int>(seconds > 0 ? t / seconds * plotWidth : 0); };

    Fill(dc, 0, 0, kWidth, height, kBackground);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kText);
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    for (int c = 0; c < channels; ++c) {
        const int top = kTop + c * (kLaneHeight + kGap);
        const int middle = top + kLaneHeight / 2;
        Fill(dc, kLeft, top, kLeft + plotWidth, top + kLaneHeight, kLane);
        for (double t = step; t < seconds; t += step) Fill(dc, xOf(t), top, xOf(t) + 1, top + kLaneHeight, kGrid);
        Fill(dc, kLeft, middle, kLeft + plotWidth, middle + 1, kGrid);
        const char* name = channels == 2 ? (c == 0 ? "L" : "R") : "";
        char label[8];
        // The string from std::to_string lives only until snprintf returns, so its text has to be
        // copied here.
        std::snprintf(label, sizeof label, "%s", *name ? name : std::to_string(c + 1).c_str());
        TextOutA(dc, 8, middle - 7, label, lstrlenA(label));
        for (int x = 0; x < plotWidth; ++x) {
            // Multiplying before dividing makes each column start where the one before ended:
            // 44100 frames over 856 columns give 0 to 51, then 51 to 103. With fewer frames than
            // columns the two can be equal, and first + 1 below keeps the range from being empty.
            const size_t first = envelope.Frames() * static_cast<size_t>(x) / static_cast<size_t>(plotWidth);
            const size_t last = envelope.Frames() * static_cast<size_t>(x + 1) / static_cast<size_t>(plotWidth);
            const double peak = std::min(1.0, envelope.Peak(c, first, std::max(last, first + 1)));
            // Full scale reaches 53 pixels each way, two short of the lane's edge, and a peak of
            // 0.5 reaches 27. Below about 0.0094 it rounds to 0 and only the middle line shows.
            const int reach = static_cast<int>(peak * (kLaneHeight / 2 - 2) + 0.5);
            if (reach > 0) Fill(dc, kLeft + x, middle - reach, kLeft + x + 1, middle + reach + 1, kWave);
        }
    }
    const int axis = kTop + channels * kLaneHeight + (channels - 1) * kGap;
    Fill(dc, kLeft, axis, kLeft + plotWidth, axis + 1, kText);
    // Adding step repeatedly gathers rounding error; the small margin keeps a last tick that falls
    // exactly on the end.
    for (double t = 0; t <= seconds + 1e-9; t += step) {
        const int x = xOf(t);
        Fill(dc, x, axis, x + 1, axis + 5, kText);
        char label[24];
        std::snprintf(label, sizeof label, step < 1 ? "%.2f s" : "%.0f s", t);
        SIZE size = {};
        GetTextExtentPoint32A(dc, label, lstrlenA(label), &size);
        // Centred on its tick, but held inside the plot's left edge and two pixels short of the
        // picture's right edge.
        TextOutA(dc, std::min(x - size.cx / 2 < kLeft ? kLeft : x - size.cx / 2, kWidth - size.cx - 2), axis + 7, label,
                 lstrlenA(label));
    }
    SelectObject(dc, oldFont);
    return WicPngWriter::Save(canvas, file, error);
}
