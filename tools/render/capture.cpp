#include "capture.h"

#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "args.h"
#include "commands.h"
#include "frame.h"
#include "headless.h"
#include "output.h"
#include "playback.h"
#include "png.h"
#include "prepare.h"
#include "storage.h"

// --- the frame grid ------------------------------------------------------------

static int64_t frame_audio(int32_t k, int32_t fps) { return 44100LL * k / fps; }

const char *capture_range(double from, double to, int fps, CaptureRange *range) {
  const double end = static_cast<double>(musframes) / 44100;
  if (fps < 1 || fps > 240) return "--fps is a whole number of frames per second from 1 to 240";
  if (!(from >= 0)) return "--from must be 0 or more seconds";
  if (!(to <= end + 1e-9)) return "--to must be within the song (173.871 s)";
  if (!(to > from)) return "--to must come after --from";
  range->fps = fps;
  range->first = static_cast<int32_t>(std::lround(from * fps));
  int32_t last = static_cast<int32_t>(std::lround(to * fps));
  while (frame_audio(last, fps) > musframes) last--;
  range->count = last - range->first;
  if (range->count < 1) return "the range holds no frame at this frame rate";
  return nullptr;
}

const char *capture_piece(const CaptureRange &range, int32_t part, int32_t parts, CaptureRange *piece) {
  if (parts < 1 || part < 1 || part > parts) return "--part is K/N, piece K of N pieces, K from 1 to N";
  if (parts > range.count) return "--part cuts the range into more pieces than it holds frames";
  piece->fps = range.fps;
  piece->first = range.first + static_cast<int32_t>(int64_t{range.count} * (part - 1) / parts);
  piece->count = range.first + static_cast<int32_t>(int64_t{range.count} * part / parts) - piece->first;
  return nullptr;
}

float capture_time(int32_t k, int32_t fps) {
  return music_time(postoticks(static_cast<int32_t>(4 * frame_audio(k, fps))));
}

int32_t capture_audio_start(int32_t k0, int32_t fps) { return static_cast<int32_t>(frame_audio(k0, fps)); }

// --- the picture drawn larger and averaged down ---------------------------------

namespace {

// sRGB codes as linear light in 1/65535, and back: the mean of a box is
// taken in light, as the eye averages detail too fine to see, so a thin
// bright line keeps its brightness when it narrows to part of a pixel.
struct LightTables {
  uint16_t light[256];
  uint8_t code[65536];
};

LightTables lightTables;

const LightTables &light_tables() {
  static const bool filled = [] {
    for (int c = 0; c < 256; c++) {
      double v = c / 255.0;
      double l = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
      lightTables.light[c] = static_cast<uint16_t>(std::lround(l * 65535));
    }
    for (int i = 0; i < 65536; i++) {
      double l = i / 65535.0;
      double v = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
      lightTables.code[i] = static_cast<uint8_t>(std::lround(v * 255));
    }
    return true;
  }();
  (void)filled;
  return lightTables;
}

}  // namespace

void capture_reduce(const uint8_t *big, int width, int height, int factor, uint8_t *small) {
  const LightTables &t = light_tables();
  const size_t bigRow = static_cast<size_t>(width) * factor * 4;
  const uint32_t n = static_cast<uint32_t>(factor * factor);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      uint32_t sum[3] = {};
      const uint8_t *box = big + static_cast<size_t>(y) * factor * bigRow + static_cast<size_t>(x) * factor * 4;
      for (int j = 0; j < factor; j++, box += bigRow)
        for (int i = 0; i < factor; i++)
          for (int c = 0; c < 3; c++) sum[c] += t.light[box[4 * i + c]];
      uint8_t *out = small + (static_cast<size_t>(y) * width + x) * 4;
      for (int c = 0; c < 3; c++) out[c] = t.code[(sum[c] + n / 2) / n];
      out[3] = 255;
    }
}

// --- command lines ----------------------------------------------------------------

namespace {

// The tag of a piece's Matroska file that says which frames it holds.
const char pieceTag[] = "CAPTURE_PIECE";

struct Options {
  std::string out;
  double from = 0, to = static_cast<double>(musframes) / 44100;
  double fps = 60;
  bool force = false;
  std::string codec;  // ffv1 (FFV1 + FLAC) or h264 (H.264 + AAC); empty: as the container suits
  int mp4 = 0;        // the container: MP4, else Matroska
  OutputSize size;
  double supersample = 1;
  std::string part;             // "K/N": piece K of N of the range, without sound
  int32_t part_k = 0, part_n = 0;
  std::vector<std::string> pieces;  // join: the pieces to put together
  CaptureRange range;  // the frames drawn (a piece's own with --part)
  CaptureRange whole;  // the frames of the whole range
};

// The H.264 levels (the standard's table of level limits): the most
// macroblocks a second and in a frame, and the largest bit rate in 1000
// bit/s. The High profile may carry 1.25 times that rate; the encoder's
// buffer fills at the plain rate (see encoder_args), and a quarter of a
// second of it is well within every level's coded picture buffer.
struct H264Level {
  const char *name;
  int64_t mbps, frameMbs, kbps;
};
constexpr H264Level h264Levels[] = {
    {"1", 1485, 99, 64},           {"1.1", 3000, 396, 192},       {"1.2", 6000, 396, 384},
    {"1.3", 11880, 396, 768},      {"2", 11880, 396, 2000},       {"2.1", 19800, 792, 4000},
    {"2.2", 20250, 1620, 4000},    {"3", 40500, 1620, 10000},     {"3.1", 108000, 3600, 14000},
    {"3.2", 216000, 5120, 20000},  {"4", 245760, 8192, 20000},    {"4.1", 245760, 8192, 50000},
    {"4.2", 522240, 8704, 50000},  {"5", 589824, 22080, 135000},  {"5.1", 983040, 36864, 240000},
    {"5.2", 2073600, 36864, 240000}, {"6", 4177920, 139264, 240000}, {"6.1", 8355840, 139264, 480000},
    {"6.2", 16711680, 139264, 800000},
};

// The lowest level whose decoders take frames of width x height at fps:
// the frame's macroblocks, their rate, and each side at most the square
// root of 8 times the frame's macroblocks. Null when none does.
const H264Level *h264_level(int width, int height, int fps) {
  const int64_t across = (width + 15) / 16, down = (height + 15) / 16, mbs = across * down;
  for (const H264Level &l : h264Levels)
    if (mbs <= l.frameMbs && mbs * fps <= l.mbps && across * across <= 8 * l.frameMbs && down * down <= 8 * l.frameMbs)
      return &l;
  return nullptr;
}

// The H.264 video's bit rate: 0.2 bit per pixel and frame, which is above
// what the video sites ask of an upload at every common size and rate
// (1920x1080: 12.4 Mbit/s at 30 fps, 24.9 at 60; 3840x2160: 49.8 and 99.5);
// at most the level's rate (only level 1 is below it). A target rate
// rather than a constant quality, so that the floor holds whatever the
// picture; the sites encode the upload again anyway.
int64_t h264_rate(int width, int height, int fps, const H264Level &level) {
  return std::min<int64_t>(std::llround(0.2 * width * height * fps), 1000 * level.kbps);
}

// Whether `name` ends in `suffix`, letters in either case.
int ends_with(const std::string &name, const char *suffix) {
  size_t n = name.size(), k = std::strlen(suffix);
  return n > k && !strcasecmp(name.c_str() + n - k, suffix);
}

// The output's options shared by `video` and `join`: the name, --codec and --force.
void define_output(CLI::App *cmd, Options *o) {
  add_path(cmd, "--out", &o->out, "FILE.mkv|FILE.mp4",
           "the video to write: Matroska holds either codec, MP4 only H.264")->required();
  cmd->add_option("--codec", o->codec,
                  "ffv1 (lossless, with FLAC) or h264 (with AAC at 256 kbit/s in .mp4, FLAC in .mkv; the video at 0.2 bit per pixel "
                  "and frame, 24.9 Mbit/s at 1920x1080 and 60 fps); the default is h264 in .mp4, else ffv1")
      ->check(CLI::IsMember({"ffv1", "h264"}));
}

// Defines the options of `video` and `frames` (--codec and --part only for `video`).
void define_options(CLI::App *cmd, Options *o, int video) {
  if (video)
    define_output(cmd, o);
  else
    add_path(cmd, "--out", &o->out, "DIR", "the folder to fill with frame-000000.png and on")->required();
  add_decimal(cmd, "--from", &o->from, "SECONDS", "start, in seconds of playback")->default_str("0");
  add_decimal(cmd, "--to", &o->to, "SECONDS", "end, in seconds of playback; the song's end if not given");
  add_decimal(cmd, "--fps", &o->fps, "N", "frames per second, a whole number from 1 to 240")->default_str("60");
  add_size(cmd, "--size", &o->size,
           "the picture's size, as the show's window of that size shows it (default 800x600; "
           "1920x1080 and 3840x2160 are filled edge to edge)");
  add_decimal(cmd, "--supersample", &o->supersample, "N",
              "draw each frame at N times the size and average it down by N x N boxes, in linear light; "
              "N from 1 to 4, and N times the size 8192 pixels a side at most")
      ->default_str("1");
  if (video)
    cmd->add_option("--part", o->part,
                    "draw piece K of N of the range's frames alone (the frames counted off evenly, each "
                    "piece whole frames), into a lossless .mkv without sound, for `intro-render join`")
        ->type_name("K/N");
  cmd->add_flag("--force", o->force,
                video ? "replace an existing file" : "fill a folder that holds files, replacing its earlier frames");
}

// Checks the name and codec of a video output. Returns -1 when fine, else
// the exit status.
int check_output(Options *o) {
  // The container follows the name: Matroska holds either codec, MP4 only H.264.
  o->mp4 = ends_with(o->out, ".mp4");
  if (!o->mp4 && !ends_with(o->out, ".mkv"))
    return usage_error("--out names a .mkv (Matroska) or .mp4 file, not ", o->out);
  if (o->codec.empty()) o->codec = o->mp4 ? "h264" : "ffv1";
  if (o->mp4 && o->codec == "ffv1") return usage_error("FFV1 goes into a .mkv file, not ", o->out);
  return -1;
}

// Checks the options once parsed. Returns -1 when they are fine, else the
// exit status.
int check_options(Options *o, int video) {
  if (o->fps != std::floor(o->fps) || o->fps < 1 || o->fps > 240) {
    char fps[32];
    std::snprintf(fps, sizeof fps, "%.10g", o->fps);
    return usage_error("--fps is a whole number of frames per second from 1 to 240, not ", fps);
  }
  const double n = o->supersample;
  if (n != std::floor(n) || n < 1 || n > 4) return usage_error("--supersample is a whole number from 1 to 4");
  if (n * o->size.width > 8192 || n * o->size.height > 8192)
    return usage_error("--supersample draws at most 8192 pixels a side; the size times it is larger");
  if (video) {
    if (int status = check_output(o); status >= 0) return status;
    if (!o->part.empty()) {
      long k, n;
      if (!parse_pair(o->part.c_str(), '/', 0, INT32_MAX, &k, &n)) return usage_error("--part is K/N, not ", o->part);
      o->part_k = static_cast<int32_t>(k);
      o->part_n = static_cast<int32_t>(n);
      if (o->mp4 || o->codec != "ffv1")
        return usage_error("a piece (--part) is lossless FFV1 in a .mkv file, not ", o->out);
    }
  }
  if (video && o->codec == "h264" && !h264_level(o->size.width, o->size.height, static_cast<int>(o->fps)))
    return usage_error("H.264 takes no frames that large at that rate (level 6.2: 8192x4320 at 120 fps at most)");
  if (const char *problem = capture_range(o->from, o->to, static_cast<int>(o->fps), &o->whole)) return usage_error(problem);
  o->range = o->whole;
  if (!o->part.empty())
    if (const char *problem = capture_piece(o->whole, o->part_k, o->part_n, &o->range)) return usage_error(problem);
  return -1;
}

// Seconds since `start`.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Where the frames' time went, in seconds summed over the frames: drawing
// them (until the driver has finished), reading them back, converting them
// (averaging supersampled frames down), handing them to the encoder (the
// pipe to ffmpeg, or the PNG files) and waiting for the other stages.
struct Stages {
  double draw = 0, readback = 0, convert = 0, encode = 0, wait = 0;
};

// Progress on a terminal, overwritten in place.
struct Progress {
  explicit Progress(int32_t frames) : total(frames) {}
  int32_t total;
  int terminal = isatty(2);
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  Stages stages;
  double seconds() const { return seconds_since(start); }
  void frame_done(int32_t done) const {
    if (!terminal) return;
    double rate = done / std::max(seconds(), 1e-9);
    int left = static_cast<int>((total - done) / std::max(rate, 1e-9));
    std::fprintf(stderr, "\rintro-render: frame %d of %d, %.2f frames/s, %d:%02d left ", done, total, rate,
                 left / 60, left % 60);
    if (done == total) std::fputc('\n', stderr);
  }
};

// The first line of a program's messages.
std::string first_line(const std::string &text) { return text.substr(0, text.find('\n')); }

// Runs a program to its end. Returns its standard output, or says what went
// wrong (it did not start, failed, or wrote an error) and returns 0.
int run_program(const std::vector<const char *> &args, std::string *out, const char *what) {
  std::vector<const char *> line = args;
  line.push_back(nullptr);
  Child child;
  std::string err;
  if (!child_start(&child, line.data(), 0)) return failed("cannot start ", std::string(args[0]) + " to " + what);
  if (child_finish(&child, out, &err) != 0 || !err.empty())
    return failed("", std::string(what) + ": " + args[0] + ": " + first_line(err));
  return 1;
}

// Reads the finished video back: it must hold `frames` video packets and,
// decoded, the `samples` stereo frames of its sound (AAC rounds up to whole
// 1024-sample blocks); with `samples` -1 (a piece) only the frames are
// counted. Returns 0 with the reason said.
int check_video(const std::string &file, int32_t frames, int64_t samples) {
  std::string out;
  if (!run_program({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                    "stream=nb_read_packets", "-of", "csv=p=0", file.c_str()},
                   &out, "the video does not read back"))
    return 0;
  if (std::atol(out.c_str()) != frames)
    return failed("the video reads back with ", first_line(out) + " frames, not " + std::to_string(frames));
  if (samples < 0) return 1;
  if (!run_program({"ffmpeg", "-v", "error", "-i", file.c_str(), "-map", "0:a:0", "-f", "s16le", "-ac", "2", "-"},
                   &out, "the video's sound does not read back"))
    return 0;
  int64_t got = static_cast<int64_t>(out.size() / 4);
  if (got < samples || got >= samples + 1024)
    return failed("the video's sound reads back with ", std::to_string(got) + " samples, not " + std::to_string(samples));
  return 1;
}

// The frames on their way from the drawing thread to the writing one: the
// slot of the ring of pixel buffers (headless.h) each was read into, and
// which slots the writer is done with.
struct Handoff {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::pair<int32_t, const uint8_t *>> frames;  // index in the range, pixels
  bool busy[headlessSlots] = {};                           // handed over and not yet written
  bool ended = false;                                      // no more frames come
  bool stopped = false;                                    // the sink refused one
};

// Draws the frames of the range in order, each at the size asked for (drawn
// at `factor` times it and averaged down), and hands each (RGBA, bottom row
// first) with its index in the range to `sink`, which returns 0 to stop.
// Returns 0 when the capture stopped early, with the message said.
//
// The stages overlap: frame k is read back into a pixel buffer without
// waiting, and taken out of it once frame k + 1 is drawn; a second thread
// averages it down (with --supersample) and hands it to `sink` meanwhile.
// Three buffers let the writer be a frame behind the reading. The sink
// sees the frames in order, byte for byte as they were drawn.
template <class Sink>
int draw_frames(const CaptureRange &range, OutputSize size, int factor, Progress &progress, Sink sink) {
  using Clock = std::chrono::steady_clock;
  Stages &t = progress.stages;
  Handoff h;

  // The writer: signals go to the drawing thread, which ends the capture.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  std::thread writer([&] {
    std::vector<uint8_t> pixels(factor > 1 ? static_cast<size_t>(size.width) * size.height * 4 : 0);
    std::unique_lock<std::mutex> held(h.lock);
    for (;;) {
      h.changed.wait(held, [&] { return !h.frames.empty() || h.ended; });
      if (h.frames.empty()) return;
      const auto [i, drawn] = h.frames.front();
      h.frames.pop_front();
      const bool skip = h.stopped;  // the rest are only given back
      held.unlock();
      auto start = Clock::now();
      if (factor > 1 && !skip) capture_reduce(drawn, size.width, size.height, factor, pixels.data());
      t.convert += seconds_since(start);
      start = Clock::now();
      const int taken = !skip && sink(factor > 1 ? pixels.data() : drawn, i);
      t.encode += seconds_since(start);
      if (taken) progress.frame_done(i + 1);
      held.lock();
      h.busy[i % headlessSlots] = false;
      if (!taken) h.stopped = true;
      h.changed.notify_all();
    }
  });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  // Takes frame `i` out of its buffer, for the writer.
  auto hand_over = [&](int32_t i) {
    auto start = Clock::now();
    const uint8_t *drawn = headless_read_map(i % headlessSlots);
    t.readback += seconds_since(start);
    std::lock_guard<std::mutex> held(h.lock);
    if (!drawn) {
      if (!h.stopped) failed("cannot read the frame back from OpenGL");
      h.stopped = true;
      h.changed.notify_all();
      return;
    }
    h.frames.emplace_back(i, drawn);
    h.busy[i % headlessSlots] = true;
    h.changed.notify_all();
  };
  int32_t i = 0;
  for (; i < range.count; i++) {
    auto start = Clock::now();
    frame_draw_window(capture_time(range.first + i, range.fps));
    // Finished here, so that the draw's time is its own: the software
    // renderer's threads would otherwise finish it inside the readback.
    headless_finish();
    t.draw += seconds_since(start);
    // The buffer of frame i - 3, once the writer is done with it.
    start = Clock::now();
    {
      std::unique_lock<std::mutex> held(h.lock);
      h.changed.wait(held, [&] { return !h.busy[i % headlessSlots] || h.stopped; });
      if (h.stopped) break;
    }
    t.wait += seconds_since(start);
    start = Clock::now();
    headless_read_start(i % headlessSlots);
    t.readback += seconds_since(start);
    if (i > 0) hand_over(i - 1);
  }
  if (i == range.count && i > 0) hand_over(i - 1);
  auto start = Clock::now();
  {
    std::lock_guard<std::mutex> held(h.lock);
    h.ended = true;
    h.changed.notify_all();
  }
  writer.join();
  t.wait += seconds_since(start);
  for (int slot = 0; slot < headlessSlots; slot++) headless_read_release(slot);
  return !h.stopped;
}

// The encoder's and the container's part of ffmpeg's command line, after its
// inputs: `filter` is what the picture passes through first (or empty).
void encoder_args(std::vector<std::string> *args, const Options &o, int width, int height, int fps, int sound,
                  const std::string &filter) {
  std::string pre = filter.empty() ? "" : filter + ",";
  std::vector<std::string> more;
  if (o.codec == "h264") {
    // High profile, a closed group of pictures every half second with two
    // B-frames, as uploads are asked to be; the colours converted and
    // tagged as HD video's (BT.709), which players assume at these sizes.
    // The level is the lowest that takes the size and rate, and it is
    // stated; the encoder's buffer (VBV) keeps the rate within the level's:
    // filled at the level's rate and a quarter of a second of it large, so
    // that no second of the video holds more than 1.25 times that rate,
    // what the level allows the High profile.
    const H264Level &level = *h264_level(width, height, fps);
    more = {"-vf", pre + "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p",
            "-c:v", "libx264", "-profile:v", "high", "-level:v", level.name,
            "-b:v", std::to_string(h264_rate(width, height, fps, level)),
            "-maxrate", std::to_string(1000 * level.kbps), "-bufsize", std::to_string(250 * level.kbps),
            "-g", std::to_string(std::max(1, fps / 2)), "-bf", "2",
            "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"};
    // AAC in MP4; in Matroska, which cannot say to drop the AAC encoder's
    // delay (its decoded sound started with 1,024 frames of silence, 23 ms
    // late), FLAC, exact.
    if (sound && o.mp4) more.insert(more.end(), {"-c:a", "aac", "-b:a", "256k"});
    if (sound && !o.mp4) more.insert(more.end(), {"-c:a", "flac"});
  } else {
    if (!filter.empty()) more = {"-vf", filter};
    more.insert(more.end(), {"-c:v", "ffv1", "-pix_fmt", "bgr0"});
    if (sound) more.insert(more.end(), {"-c:a", "flac"});
  }
  if (o.mp4)
    more.insert(more.end(), {"-movflags", "+faststart", "-f", "mp4"});
  else
    more.insert(more.end(), {"-f", "matroska"});
  args->insert(args->end(), more.begin(), more.end());
}

// The closing line of a capture.
// With the frames drawn here, it says where their time went, in
// milliseconds a frame by stage.
void summary(const char *out, const CaptureRange &range, const std::string &extra, const Progress &progress) {
  std::string stages;
  const Stages &t = progress.stages;
  if (t.draw > 0) {
    char ms[160];
    const double k = 1000.0 / range.count;
    std::snprintf(ms, sizeof ms, "; ms a frame: draw %.1f, readback %.1f, conversion %.1f, encoding %.1f, waiting %.1f",
                  k * t.draw, k * t.readback, k * t.convert, k * t.encode, k * t.wait);
    stages = ms;
  }
  std::fprintf(stderr, "intro-render: %s: %d frames at %d fps (%smusic time %.9g to %.9g s) in %.1f s%s\n", out,
               range.count, range.fps, extra.c_str(), capture_time(range.first, range.fps),
               capture_time(range.first + range.count - 1, range.fps), progress.seconds(), stages.c_str());
}

// AAC in MP4 starts with the song's stereo frames from this many before the
// range, which the file's edit list cuts off again when it is played (as it
// cuts the encoder's own 1,024 frames of delay). The encoder codes its
// first frame of sound poorly where it holds a sudden start, as it does
// when a capture starts in the middle of the song: the left channel of the
// first 16 ms departed from the song by up to 8,486 (a quarter of full
// scale), against a few hundred after. A frame of the song before it (or
// of the silence before the song) lets that first frame fall outside the
// range. FLAC is exact from its first sample, and Matroska has no such cut.
constexpr int32_t aacLead = 1024;

// Renders the song and holds the stretch that plays during `range`, with
// `lead` stereo frames before it (silence before the song's start), as raw
// 16-bit stereo PCM, in a file in memory that ffmpeg reads as its file
// descriptor 3. Returns -1 with the reason said.
int range_sound(const CaptureRange &range, int32_t lead, int32_t *samples) {
  render_song();
  int32_t a0 = capture_audio_start(range.first, range.fps);
  int32_t a1 = capture_audio_start(range.first + range.count, range.fps);
  *samples = a1 - a0;
  std::vector<int16_t> pcm(2 * static_cast<size_t>(a1 - a0 + lead));
  const int32_t from = std::max(a0 - lead, 0);
  std::memcpy(pcm.data() + 2 * static_cast<size_t>(from - (a0 - lead)), MusBuf + 2 * static_cast<size_t>(from),
              4 * static_cast<size_t>(a1 - from));
  int sound = memory_file(pcm.data(), 2 * pcm.size());
  if (sound < 0) fail("cannot hold the sound for ffmpeg: ", std::strerror(errno));
  return sound;
}

// The stereo frames of sound before the range that the video's sound starts
// with (see aacLead).
int32_t sound_lead(const Options &o) { return o.mp4 ? aacLead : 0; }

// ffmpeg's second input, the sound of range_sound on fd 3: its first `lead`
// stereo frames come before the time 0.
void sound_input(std::vector<std::string> *args, int32_t lead) {
  args->insert(args->end(), {"-f", "s16le", "-ar", "44100", "-ac", "2"});
  if (lead) {
    char offset[32];
    std::snprintf(offset, sizeof offset, "-%.6f", lead / 44100.0);
    args->insert(args->end(), {"-itsoffset", offset});
  }
  args->insert(args->end(), {"-i", "pipe:3"});
}

// Runs ffmpeg on `args` (its input on a pipe, `sound` as fd 3), feeding it
// through `feed`, which returns 0 when it stopped early; then checks and
// moves the video into place. Returns the exit status.
template <class Feed>
int encode(std::vector<std::string> &args, OutputFile *video, int sound, int32_t frames, int64_t samples, Feed feed) {
  args.push_back(video->temp);
  std::vector<const char *> line;
  for (const std::string &a : args) line.push_back(a.c_str());
  line.push_back(nullptr);
  Child ffmpeg;
  int started = child_start(&ffmpeg, line.data(), 1, sound);
  if (sound >= 0) close(sound);
  if (!started) return fail("cannot start ffmpeg");
  int fed = feed(ffmpeg.input);
  headless_end();
  // ffmpeg says why it stopped taking frames, or what it could not write.
  std::string err;
  int exit = child_finish(&ffmpeg, nullptr, &err);
  if (!err.empty()) return fail("ffmpeg could not write the video: ", first_line(err));
  if (!fed || exit != 0) return fail("ffmpeg failed to write the video");
  if (!check_video(video->temp, frames, samples) || !output_finish(video)) return 1;
  return 0;
}

// What a piece says of itself, in its tag: part K/N: frames A-B of C-D at F fps.
std::string piece_label(const Options &o) {
  const CaptureRange &p = o.range, &w = o.whole;
  return "part " + std::to_string(o.part_k) + "/" + std::to_string(o.part_n) + ": frames " +
         std::to_string(p.first) + "-" + std::to_string(p.first + p.count - 1) + " of " + std::to_string(w.first) +
         "-" + std::to_string(w.first + w.count - 1) + " at " + std::to_string(w.fps) + " fps";
}

int run_video(Options &o) {
  if (int status = check_options(&o, 1); status >= 0) return status;
  const CaptureRange &range = o.range;
  const int piece = !o.part.empty(), factor = static_cast<int>(o.supersample);
  if (!find_program("ffmpeg") || !find_program("ffprobe"))
    return fail("ffmpeg is not installed; the video needs ffmpeg and ffprobe");

  // Claim the temporary name beside the output first: an unwritable place
  // or an output that may not be replaced fails here, before any work.
  OutputFile video;
  if (!output_claim(&video, o.out.c_str(), o.force)) return 1;
  close(video.fd);
  video.fd = -1;

  const int width = o.size.width, height = o.size.height;
  if (!render_init(width * factor, height * factor)) return 1;
  int32_t samples = -1;
  int sound = -1;
  if (!piece && (sound = range_sound(range, sound_lead(o), &samples)) < 0) return 1;

  std::string size = std::to_string(width) + "x" + std::to_string(height);
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                   "-f", "rawvideo", "-pix_fmt", "rgba", "-s", size, "-framerate",
                                   std::to_string(range.fps), "-i", "pipe:0"};
  if (piece)
    args.insert(args.end(), {"-map", "0:v", "-metadata", std::string(pieceTag) + "=" + piece_label(o)});
  else {
    sound_input(&args, sound_lead(o));
    args.insert(args.end(), {"-map", "0:v", "-map", "1:a"});
  }
  encoder_args(&args, o, width, height, range.fps, !piece, "vflip");

  Progress progress{range.count};
  int status = encode(args, &video, sound, range.count, samples, [&](int input) {
    return draw_frames(range, o.size, factor, progress, [&](const uint8_t *pixels, int32_t) {
      return write_all(input, pixels, static_cast<size_t>(width) * height * 4);
    });
  });
  if (status) return status;
  std::string extra = size + ", ";
  if (piece) {
    extra += piece_label(o) + ", ";
  } else {
    char seconds[48];
    std::snprintf(seconds, sizeof seconds, "%.3f s of sound, ", samples / 44100.0);
    extra += seconds;
  }
  summary(o.out.c_str(), range, extra, progress);
  return 0;
}

int run_frames(Options &o) {
  if (int status = check_options(&o, 0); status >= 0) return status;
  const CaptureRange &range = o.range;
  const int factor = static_cast<int>(o.supersample);
  OutputFolder folder;
  if (!folder_claim(&folder, o.out.c_str(), o.force)) return 1;
  if (!render_init(o.size.width * factor, o.size.height * factor)) return 1;

  Progress progress{range.count};
  int drawn = draw_frames(range, o.size, factor, progress, [&](const uint8_t *pixels, int32_t i) {
    OutputFile file;
    if (!output_claim(&file, folder_frame(&folder, i).c_str(), 0) ||
        !png_finish(&file, pixels, o.size.width, o.size.height, 3))
      return 0;
    folder_add(&folder);
    return 1;
  });
  headless_end();
  if (!drawn || !folder_finish(&folder)) return 1;
  summary(o.out.c_str(), range, "", progress);
  return 0;
}

// --- joining pieces ------------------------------------------------------------------

// A piece as it reads back: its size and what its tag says it holds.
struct Piece {
  std::string path;
  int width = 0, height = 0;
  int32_t part = 0, parts = 0;
  CaptureRange frames{}, whole{};
};

// Reads what a piece holds. Returns 0 with the reason said.
int read_piece(Piece *p) {
  std::string out;
  const std::string tag = std::string("format_tags=") + pieceTag + ":stream=codec_name,width,height";
  if (!run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", tag.c_str(), "-of",
                    "default=nw=1", p->path.c_str()},
                   &out, (p->path + " does not read").c_str()))
    return 0;
  std::string codec, label;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    at = end + 1;
    std::string key = line.substr(0, line.find('=')), value = line.substr(std::min(line.size(), key.size() + 1));
    if (key == "codec_name") codec = value;
    else if (key == "width") p->width = std::atoi(value.c_str());
    else if (key == "height") p->height = std::atoi(value.c_str());
    else if (!strcasecmp(key.c_str(), (std::string("TAG:") + pieceTag).c_str())) label = value;
  }
  int32_t last = 0, wholeLast = 0, fps = 0;
  char end = 0;
  if (codec != "ffv1" ||
      std::sscanf(label.c_str(), "part %d/%d: frames %d-%d of %d-%d at %d fps%c", &p->part, &p->parts,
                  &p->frames.first, &last, &p->whole.first, &wholeLast, &fps, &end) != 7)
    return failed(p->path.c_str(), " is not a piece of a capture (intro-render video --part K/N)");
  p->frames.count = last - p->frames.first + 1;
  p->whole.count = wholeLast - p->whole.first + 1;
  p->frames.fps = p->whole.fps = fps;
  return 1;
}

// Checks that the pieces are all N of one range, each once, of one size, and
// puts them in order. Returns 0 with the reason said.
int check_pieces(std::vector<Piece> &pieces) {
  for (Piece &p : pieces)
    if (!read_piece(&p)) return 0;
  std::sort(pieces.begin(), pieces.end(), [](const Piece &a, const Piece &b) { return a.part < b.part; });
  const Piece &first = pieces.front();
  for (size_t i = 0; i < pieces.size(); i++) {
    const Piece &p = pieces[i];
    CaptureRange expected{};
    if (p.parts != first.parts || p.whole.first != first.whole.first || p.whole.count != first.whole.count ||
        p.whole.fps != first.whole.fps)
      return failed(p.path.c_str(), " is a piece of another capture than " + first.path);
    if (p.width != first.width || p.height != first.height)
      return failed(p.path.c_str(), " is of another size than " + first.path);
    if (i > 0 && p.part == pieces[i - 1].part)
      return failed(p.path.c_str(), " holds the same part as " + pieces[i - 1].path);
    if (capture_piece(p.whole, p.part, p.parts, &expected) || expected.first != p.frames.first ||
        expected.count != p.frames.count)
      return failed(p.path.c_str(), " does not hold the frames of its part");
  }
  if (pieces.size() != static_cast<size_t>(first.parts)) {
    int32_t missing = 1;
    while (missing <= static_cast<int32_t>(pieces.size()) && pieces[missing - 1].part == missing) missing++;
    return failed("part ", std::to_string(missing) + "/" + std::to_string(first.parts) + " is missing");
  }
  return 1;
}

// The concat demuxer's list of the pieces, by absolute names.
int piece_list(const std::vector<Piece> &pieces, std::string *list) {
  for (const Piece &p : pieces) {
    char *full = realpath(p.path.c_str(), nullptr);
    if (!full) return failed(p.path.c_str(), std::string(": ") + std::strerror(errno));
    std::string name = full;
    std::free(full);
    std::string quoted;
    for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    *list += "file 'file:" + quoted + "'\n";
  }
  return 1;
}

int run_join(Options &o) {
  if (int status = check_output(&o); status >= 0) return status;
  if (!find_program("ffmpeg") || !find_program("ffprobe"))
    return fail("ffmpeg is not installed; the video needs ffmpeg and ffprobe");
  std::vector<Piece> pieces;
  for (const std::string &path : o.pieces) pieces.push_back(Piece{path});
  std::string list;
  if (!check_pieces(pieces) || !piece_list(pieces, &list)) return 1;
  const CaptureRange &range = pieces.front().whole;
  if (o.codec == "h264" && !h264_level(pieces.front().width, pieces.front().height, range.fps))
    return fail("H.264 takes no frames that large at that rate (level 6.2: 8192x4320 at 120 fps at most)");

  OutputFile video;
  if (!output_claim(&video, o.out.c_str(), o.force)) return 1;
  close(video.fd);
  video.fd = -1;
  int32_t samples = 0;
  int sound = range_sound(range, sound_lead(o), &samples);
  if (sound < 0) return 1;

  // The pieces' frames one after the other, as they are (FFV1 into Matroska)
  // or encoded once; the frames keep their order whatever their times say.
  const int width = pieces.front().width, height = pieces.front().height;
  const std::string rate = std::to_string(range.fps);
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                   "-f", "concat", "-safe", "0", "-protocol_whitelist", "file,pipe", "-i", "pipe:0"};
  sound_input(&args, sound_lead(o));
  args.insert(args.end(), {"-map", "0:v", "-map", "1:a", "-map_metadata", "-1", "-fps_mode", "passthrough"});
  if (o.codec == "ffv1") {
    args.insert(args.end(), {"-c:v", "copy", "-c:a", "flac", "-f", "matroska"});
  } else {
    // Encoded from the frames' order at the frame rate, as `video` does.
    encoder_args(&args, o, width, height, range.fps, 1, "setpts=N/(" + rate + "*TB)");
  }
  Progress progress{range.count};
  int status = encode(args, &video, sound, range.count, samples,
                      [&](int input) { return write_all(input, list.data(), list.size()); });
  if (status) return status;
  char extra[96];
  std::snprintf(extra, sizeof extra, "%dx%d, %zu pieces, %.3f s of sound, ", width, height, pieces.size(),
                samples / 44100.0);
  summary(o.out.c_str(), range, extra, progress);
  return 0;
}

// video --check: the options checked as a capture checks them, then nothing
// drawn or written. With --part, --out and --codec name the joined video (as
// `join` checks them) and the rest is checked as that piece's capture.
int check_video_options(Options o) {
  if (!o.part.empty()) {
    if (int status = check_output(&o); status >= 0) return status;
    o.out = "piece.mkv";
    o.codec = "ffv1";
  }
  const int status = check_options(&o, 1);
  return status >= 0 ? status : 0;
}

}  // namespace

CommandRun define_video(CLI::App *cmd) {
  auto o = std::make_shared<Options>();
  define_options(cmd, o.get(), 1);
  auto check = std::make_shared<bool>(false);
  cmd->add_flag("--check", *check,
                "check the options as this capture would, and draw and write nothing: exit 0 when they are "
                "fine, 2 when refused; with --part, --out and --codec name the joined video");
  return [o, check] { return *check ? check_video_options(*o) : run_video(*o); };
}

CommandRun define_frames(CLI::App *cmd) {
  auto o = std::make_shared<Options>();
  define_options(cmd, o.get(), 0);
  return [o] { return run_frames(*o); };
}

CommandRun define_join(CLI::App *cmd) {
  auto o = std::make_shared<Options>();
  define_output(cmd, o.get());
  cmd->add_option("PIECE", o->pieces,
                  "the pieces, each made by intro-render video --part K/N, all N of them in any order")
      ->type_name("PIECE.mkv")
      ->required()
      ->check(cli_nonempty());
  cmd->add_flag("--force", o->force, "replace an existing file");
  return [o] { return run_join(*o); };
}
