// A window's picture as a PNG file (RGB, stored deflate: no compression
// library needed).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// rgb holds width x height pixels, 3 bytes each, top row first.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb, std::string& error);

// Paints the window (and its children) into a bitmap and saves it.
bool SaveWindowPng(HWND window, const std::string& path, std::string& error);
