#include "capture.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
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

float capture_time(int32_t k, int32_t fps) {
  return music_time(postoticks(static_cast<int32_t>(4 * frame_audio(k, fps))));
}

int32_t capture_audio_start(int32_t k0, int32_t fps) { return static_cast<int32_t>(frame_audio(k0, fps)); }

// --- command lines ----------------------------------------------------------------

namespace {

struct Options {
  std::string out;
  double from = 0, to = static_cast<double>(musframes) / 44100;
  double fps = 60;
  bool force = false;
  std::string codec;  // ffv1 (FFV1 + FLAC) or h264 (H.264 + AAC); empty: as the container suits
  int mp4 = 0;        // the container: MP4, else Matroska
  CaptureRange range;
};

// Whether `name` ends in `suffix`, letters in either case.
int ends_with(const std::string &name, const char *suffix) {
  size_t n = name.size(), k = std::strlen(suffix);
  return n > k && !strcasecmp(name.c_str() + n - k, suffix);
}

// Defines the options of `video` and `frames` (--codec only for `video`).
void define_options(CLI::App *cmd, Options *o, int video) {
  if (video)
    add_path(cmd, "--out", &o->out, "FILE.mkv|FILE.mp4",
             "the video to write: Matroska holds either codec, MP4 only H.264")->required();
  else
    add_path(cmd, "--out", &o->out, "DIR", "the folder to fill with frame-000000.png and on")->required();
  add_decimal(cmd, "--from", &o->from, "SECONDS", "start, in seconds of playback")->default_str("0");
  add_decimal(cmd, "--to", &o->to, "SECONDS", "end, in seconds of playback; the song's end if not given");
  add_decimal(cmd, "--fps", &o->fps, "N", "frames per second, a whole number from 1 to 240")->default_str("60");
  if (video)
    cmd->add_option("--codec", o->codec, "ffv1 (lossless, with FLAC) or h264 (with AAC); the default is h264 in .mp4, else ffv1")
        ->check(CLI::IsMember({"ffv1", "h264"}));
  cmd->add_flag("--force", o->force,
                video ? "replace an existing file" : "fill a folder that holds files, replacing its earlier frames");
}

// Checks the options once parsed. Returns -1 when they are fine, else the
// exit status.
int check_options(Options *o, int video) {
  if (o->fps != std::floor(o->fps) || o->fps < 1 || o->fps > 240) {
    char fps[32];
    std::snprintf(fps, sizeof fps, "%.10g", o->fps);
    return usage_error("--fps is a whole number of frames per second from 1 to 240, not ", fps);
  }
  if (video) {
    // The container follows the name: Matroska holds either codec, MP4 only H.264.
    o->mp4 = ends_with(o->out, ".mp4");
    if (!o->mp4 && !ends_with(o->out, ".mkv"))
      return usage_error("--out names a .mkv (Matroska) or .mp4 file, not ", o->out);
    if (o->codec.empty()) o->codec = o->mp4 ? "h264" : "ffv1";
    if (o->mp4 && o->codec == "ffv1") return usage_error("FFV1 goes into a .mkv file, not ", o->out);
  }
  if (const char *problem = capture_range(o->from, o->to, static_cast<int>(o->fps), &o->range)) return usage_error(problem);
  return -1;
}

// Progress on a terminal, overwritten in place.
struct Progress {
  int32_t total;
  int terminal = isatty(2);
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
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

// Reads the finished video back: it must hold `frames` video packets and,
// decoded, the `samples` stereo frames of its sound (AAC rounds up to whole
// 1024-sample blocks). Returns 0 with the reason said.
int check_video(const std::string &file, int32_t frames, int64_t samples) {
  const char *probe[] = {"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                         "stream=nb_read_packets", "-of", "csv=p=0", file.c_str(), nullptr};
  Child prober;
  std::string out, err;
  if (!child_start(&prober, probe, 0)) return failed("cannot start ffprobe to check the video");
  if (child_finish(&prober, &out, &err) != 0 || !err.empty())
    return failed("the video does not read back: ffprobe: ", first_line(err));
  if (std::atol(out.c_str()) != frames)
    return failed("the video reads back with ", first_line(out) + " frames, not " + std::to_string(frames));
  const char *decode[] = {"ffmpeg", "-v", "error", "-i", file.c_str(), "-map", "0:a:0", "-f", "s16le", "-ac", "2", "-", nullptr};
  Child decoder;
  if (!child_start(&decoder, decode, 0)) return failed("cannot start ffmpeg to check the video");
  if (child_finish(&decoder, &out, &err) != 0 || !err.empty())
    return failed("the video's sound does not read back: ffmpeg: ", first_line(err));
  int64_t got = static_cast<int64_t>(out.size() / 4);
  if (got < samples || got >= samples + 1024)
    return failed("the video's sound reads back with ", std::to_string(got) + " samples, not " + std::to_string(samples));
  return 1;
}

// Draws the frames of the range in order and hands each (800 x 600 RGBA,
// bottom row first) with its index in the range to `sink`, which returns 0
// to stop. Returns 0 when the capture stopped early, with the message said.
template <class Sink>
int draw_frames(const CaptureRange &range, const Progress &progress, Sink sink) {
  std::vector<uint8_t> pixels(static_cast<size_t>(frameWidth) * frameHeight * 4);
  for (int32_t i = 0; i < range.count; i++) {
    frame_draw(capture_time(range.first + i, range.fps));
    headless_read(pixels.data());
    if (!sink(pixels.data(), i)) return 0;
    progress.frame_done(i + 1);
  }
  return 1;
}

// The closing line of a capture.
void summary(const char *out, const CaptureRange &range, const std::string &extra, const Progress &progress) {
  std::fprintf(stderr, "intro-render: %s: %d frames at %d fps (%smusic time %.9g to %.9g s) in %.1f s\n", out,
               range.count, range.fps, extra.c_str(), capture_time(range.first, range.fps),
               capture_time(range.first + range.count - 1, range.fps), progress.seconds());
}

int run_video(Options &o) {
  if (int status = check_options(&o, 1); status >= 0) return status;
  const CaptureRange &range = o.range;
  if (!find_program("ffmpeg") || !find_program("ffprobe"))
    return fail("ffmpeg is not installed; the video needs ffmpeg and ffprobe");

  // Claim the temporary name beside the output first: an unwritable place
  // or an output that may not be replaced fails here, before any work.
  OutputFile video;
  if (!output_claim(&video, o.out.c_str(), o.force)) return 1;
  close(video.fd);
  video.fd = -1;

  if (!render_init()) return 1;
  render_song();

  // The matching stretch of the song, as raw 16-bit stereo PCM, which
  // ffmpeg reads from memory as its file descriptor 3.
  int32_t a0 = capture_audio_start(range.first, range.fps);
  int32_t a1 = capture_audio_start(range.first + range.count, range.fps);
  int sound = memory_file(MusBuf + 2 * static_cast<size_t>(a0), 4 * static_cast<size_t>(a1 - a0));
  if (sound < 0) return fail("cannot hold the sound for ffmpeg: ", std::strerror(errno));

  std::string size = std::to_string(frameWidth) + "x" + std::to_string(frameHeight);
  std::string rate = std::to_string(range.fps);
  std::vector<const char *> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                    "-f", "rawvideo", "-pix_fmt", "rgba", "-s", size.c_str(), "-framerate",
                                    rate.c_str(), "-i", "pipe:0", "-f", "s16le", "-ar", "44100", "-ac", "2",
                                    "-i", "pipe:3", "-map", "0:v", "-map", "1:a", "-vf", "vflip"};
  if (o.codec == "h264") {
    for (const char *a : {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "16", "-c:a", "aac", "-b:a", "256k"})
      args.push_back(a);
  } else {
    for (const char *a : {"-c:v", "ffv1", "-pix_fmt", "bgr0", "-c:a", "flac"}) args.push_back(a);
  }
  if (o.mp4) {
    for (const char *a : {"-movflags", "+faststart", "-f", "mp4"}) args.push_back(a);
  } else {
    for (const char *a : {"-f", "matroska"}) args.push_back(a);
  }
  args.push_back(video.temp.c_str());
  args.push_back(nullptr);

  Child ffmpeg;
  int started = child_start(&ffmpeg, args.data(), 1, sound);
  close(sound);
  if (!started) return fail("cannot start ffmpeg");

  Progress progress{range.count};
  int drawn = draw_frames(range, progress, [&](const uint8_t *pixels, int32_t) {
    return write_all(ffmpeg.input, pixels, static_cast<size_t>(frameWidth) * frameHeight * 4);
  });
  headless_end();
  // ffmpeg says why it stopped taking frames, or what it could not write.
  std::string err;
  int exit = child_finish(&ffmpeg, nullptr, &err);
  if (!err.empty()) return fail("ffmpeg could not write the video: ", first_line(err));
  if (!drawn || exit != 0) return fail("ffmpeg failed to write the video");
  if (!check_video(video.temp, range.count, a1 - a0) || !output_finish(&video)) return 1;
  char seconds[48];
  std::snprintf(seconds, sizeof seconds, "%.3f s of sound, ", (a1 - a0) / 44100.0);
  summary(o.out.c_str(), range, seconds, progress);
  return 0;
}

int run_frames(Options &o) {
  if (int status = check_options(&o, 0); status >= 0) return status;
  const CaptureRange &range = o.range;
  OutputFolder folder;
  if (!folder_claim(&folder, o.out.c_str(), o.force)) return 1;
  if (!render_init()) return 1;

  Progress progress{range.count};
  int drawn = draw_frames(range, progress, [&](const uint8_t *pixels, int32_t i) {
    OutputFile file;
    if (!output_claim(&file, folder_frame(&folder, i).c_str(), 0) ||
        !png_finish(&file, pixels, frameWidth, frameHeight, 3))
      return 0;
    folder_add(&folder);
    return 1;
  });
  headless_end();
  if (!drawn || !folder_finish(&folder)) return 1;
  summary(o.out.c_str(), range, "", progress);
  return 0;
}

}  // namespace

CommandRun define_video(CLI::App *cmd) {
  auto o = std::make_shared<Options>();
  define_options(cmd, o.get(), 1);
  return [o] { return run_video(*o); };
}

CommandRun define_frames(CLI::App *cmd) {
  auto o = std::make_shared<Options>();
  define_options(cmd, o.get(), 0);
  return [o] { return run_frames(*o); };
}
