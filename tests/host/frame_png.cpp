/*
 * Converts between the tests' bottom-row-first RGBA frames and top-row-first PNG files through
 * libpng's simplified png_image interface, fixed to the frame's width and height.
 */
#include "frame_png.h"

#include <png.h>

#include "headless.h"

// A negative row stride takes the rows from the last up, both ways.
bool frame_png_write(const std::string &path, const std::vector<uint8_t> &rgba) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = frameWidth;
  image.height = frameHeight;
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), -frameWidth * 4, nullptr) != 0;
}

bool frame_png_read(const std::string &path, std::vector<uint8_t> &rgba) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  // A PNG of any other size is refused, and png_image_free releases what begin_read set up, since
  // finish_read is never reached in that case.
  if (image.width != frameWidth || image.height != frameHeight) {
    png_image_free(&image);
    return false;
  }
  rgba.assign(PNG_IMAGE_SIZE(image), 0);
  return png_image_finish_read(&image, nullptr, rgba.data(), -frameWidth * 4, nullptr) != 0;
}
