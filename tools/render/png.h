// png.h - writes frames as PNG files, never leaving a half-written file.
#pragma once
#include <cstdint>

#include "output.h"

// Writes a w x h image given bottom row first as RGBA8, either with its
// alpha (channels 4) or without (channels 3), into the claimed output
// (output.h) and moves it into place. Returns 0 with the reason said.
int png_finish(OutputFile *file, const uint8_t *rgba, int w, int h, int channels);
