// frame_png.h - a test's 800x600 RGBA frame (bottom row first, as OpenGL
// reads it back) to and from a PNG file (top row first, as viewers show it).
//
//   std::vector<uint8_t> rgba(800 * 600 * 4);
//   frame_png_write("scene.png", rgba);
//   if (!frame_png_read("scene.png", rgba)) ...   // false unless 800x600
#pragma once
#include <cstdint>
#include <string>
#include <vector>

bool frame_png_write(const std::string &path, const std::vector<uint8_t> &rgba);
bool frame_png_read(const std::string &path, std::vector<uint8_t> &rgba);
