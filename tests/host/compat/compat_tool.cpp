// compat-tool: the file work of the renderer comparisons.
//
//   compat-tool diff A.png B.png
//       Compares two pictures of one size pixel by pixel (RGBA, a missing
//       alpha read as 255) and prints how many pixels differ and the largest
//       difference of a channel. Exit 0 when they are the same, 1 when not.
//   compat-tool to-raw IN.png OUT.rgba
//       The picture as raw RGBA bytes, bottom row first (as OpenGL reads).
//   compat-tool from-raw IN.rgba WIDTH HEIGHT OUT.png [rgb]
//       Raw RGBA bytes, bottom row first, as a PNG (RGB: alpha dropped).
//   compat-tool sines IN.f32 OUT.f32 [exact]
//       Little-endian floats x and the sines a renderer gave for them: prints
//       how many are the correctly rounded sine, the largest error in units
//       in the last place, and the largest absolute error where |x| <= 4.
//       Exit 0 when OUT holds one value per input and every one with
//       |x| <= 4 is within 1e-3 of the sine (a renderer's own sin is that
//       close; a result out of place is not), with `exact` when moreover
//       every finite argument got the correctly rounded sine; 1 when not.
//
// Exit 2 for a file that cannot be read or written, or arguments refused.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // top row first
};

bool read_png(const char *path, Image &image) {
  png_image png = {};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path)) return false;
  png.format = PNG_FORMAT_RGBA;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgba.assign(PNG_IMAGE_SIZE(png), 0);
  return png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr) != 0;
}

bool read_file(const char *path, std::vector<uint8_t> &bytes) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  bytes.clear();
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool write_file(const char *path, const std::vector<uint8_t> &bytes) {
  FILE *f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// Rows reversed: top first <-> bottom first.
std::vector<uint8_t> flip_rows(const std::vector<uint8_t> &rgba, int width, int height) {
  std::vector<uint8_t> out(rgba.size());
  size_t row = static_cast<size_t>(width) * 4;
  for (int y = 0; y < height; y++)
    std::memcpy(&out[row * (height - 1 - y)], &rgba[row * y], row);
  return out;
}

int fail(const std::string &text) {
  std::fprintf(stderr, "compat-tool: %s\n", text.c_str());
  return 2;
}

int diff(const char *a, const char *b) {
  Image first, second;
  if (!read_png(a, first)) return fail(std::string("cannot read ") + a + " as a PNG");
  if (!read_png(b, second)) return fail(std::string("cannot read ") + b + " as a PNG");
  if (first.width != second.width || first.height != second.height)
    return fail("the pictures are " + std::to_string(first.width) + "x" + std::to_string(first.height) + " and " +
                std::to_string(second.width) + "x" + std::to_string(second.height));
  size_t pixels = first.rgba.size() / 4, differ = 0;
  int largest = 0;
  for (size_t p = 0; p < pixels; p++) {
    bool same = true;
    for (int c = 0; c < 4; c++) {
      int d = std::abs(first.rgba[p * 4 + c] - second.rgba[p * 4 + c]);
      if (d) same = false;
      if (d > largest) largest = d;
    }
    differ += !same;
  }
  std::printf("%zu of %zu pixels differ (%.3f %%), largest channel difference %d\n", differ, pixels,
              100.0 * static_cast<double>(differ) / static_cast<double>(pixels), largest);
  return differ ? 1 : 0;
}

int to_raw(const char *in, const char *out) {
  Image image;
  if (!read_png(in, image)) return fail(std::string("cannot read ") + in + " as a PNG");
  if (!write_file(out, flip_rows(image.rgba, image.width, image.height)))
    return fail(std::string("cannot write ") + out);
  return 0;
}

int from_raw(const char *in, const char *widthText, const char *heightText, const char *out, bool rgb) {
  int width = std::atoi(widthText), height = std::atoi(heightText);
  std::vector<uint8_t> raw;
  if (!read_file(in, raw)) return fail(std::string("cannot read ") + in);
  if (width <= 0 || height <= 0 || raw.size() != static_cast<size_t>(width) * height * 4)
    return fail(std::string(in) + " holds " + std::to_string(raw.size()) + " bytes, not " + widthText + "x" +
                heightText + " RGBA pixels");
  std::vector<uint8_t> rgba = flip_rows(raw, width, height);
  std::vector<uint8_t> pixels;
  if (rgb) {
    for (size_t i = 0; i < rgba.size(); i += 4) pixels.insert(pixels.end(), &rgba[i], &rgba[i + 3]);
  } else {
    pixels = std::move(rgba);
  }
  png_image png = {};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(width);
  png.height = static_cast<png_uint_32>(height);
  png.format = rgb ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&png, out, 0, pixels.data(), 0, nullptr)) return fail(std::string("cannot write ") + out);
  return 0;
}

std::vector<float> floats(const std::vector<uint8_t> &bytes) {
  std::vector<float> values(bytes.size() / 4);
  for (size_t i = 0; i < values.size(); i++) {
    uint32_t bits = static_cast<uint32_t>(bytes[i * 4]) | static_cast<uint32_t>(bytes[i * 4 + 1]) << 8 |
                    static_cast<uint32_t>(bytes[i * 4 + 2]) << 16 | static_cast<uint32_t>(bytes[i * 4 + 3]) << 24;
    std::memcpy(&values[i], &bits, 4);
  }
  return values;
}

// Distance in units in the last place between two finite floats.
double ulps(float a, float b) {
  auto ordered = [](float v) {
    int32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits < 0 ? -static_cast<int64_t>(bits & 0x7fffffff) : static_cast<int64_t>(bits);
  };
  return static_cast<double>(std::llabs(ordered(a) - ordered(b)));
}

int sines(const char *in, const char *out, bool exactWanted) {
  std::vector<uint8_t> inBytes, outBytes;
  if (!read_file(in, inBytes) || inBytes.size() % 4) return fail(std::string("cannot read floats from ") + in);
  if (!read_file(out, outBytes)) return fail(std::string("cannot read ") + out);
  std::vector<float> x = floats(inBytes), y = floats(outBytes);
  if (outBytes.size() != inBytes.size()) {
    std::printf("%zu results for %zu arguments\n", outBytes.size() / 4, x.size());
    return 1;
  }
  size_t exact = 0, finite = 0, wrong = 0;
  double largestUlps = 0, largestNear = 0;
  for (size_t i = 0; i < x.size(); i++) {
    if (!std::isfinite(x[i])) continue;
    finite++;
    // The double sine rounded once to float: the correctly rounded value but
    // for a double rounding, which a few arguments in a billion meet.
    float want = static_cast<float>(std::sin(static_cast<double>(x[i])));
    if (std::memcmp(&want, &y[i], 4) == 0) exact++;
    if (!std::isfinite(y[i])) {
      largestUlps = INFINITY;
    } else {
      largestUlps = std::max(largestUlps, ulps(want, y[i]));
    }
    if (std::fabs(x[i]) <= 4) {
      double error = std::fabs(static_cast<double>(y[i]) - std::sin(static_cast<double>(x[i])));
      if (!(error <= 1e-3)) wrong++;
      if (!(error <= largestNear)) largestNear = error;
    }
  }
  std::printf("%zu of %zu finite arguments correctly rounded, largest error %.0f ulp, "
              "largest absolute error for |x| <= 4: %.3g\n",
              exact, finite, largestUlps, largestNear);
  return wrong || (exactWanted && exact != finite) ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "diff" && argc == 4) return diff(argv[2], argv[3]);
  if (command == "to-raw" && argc == 4) return to_raw(argv[2], argv[3]);
  if (command == "from-raw" && (argc == 6 || (argc == 7 && std::string(argv[6]) == "rgb")))
    return from_raw(argv[2], argv[3], argv[4], argv[5], argc == 7);
  if (command == "sines" && (argc == 4 || (argc == 5 && std::string(argv[4]) == "exact")))
    return sines(argv[2], argv[3], argc == 5);
  return fail("usage: compat-tool diff A.png B.png | to-raw IN.png OUT.rgba | "
              "from-raw IN.rgba WIDTH HEIGHT OUT.png [rgb] | sines IN.f32 OUT.f32 [exact]");
}
