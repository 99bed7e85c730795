// sound-sync: is the show's sound the song, whole, and in step with its
// picture?
//
//   sound-sync record SOURCE OUT.raw OUT.clock [--seconds S] [--force]
//       Records a PulseAudio source (a sink's monitor: "SINK.monitor") as raw
//       44.1 kHz 16-bit stereo until SIGINT/SIGTERM or S seconds (and then
//       until what the source captured up to that moment is in), and beside it
//       the clock of the recording: lines "T N R", the monotonic time T (s) at
//       which the source was capturing recorded frame N, from a timing report
//       of the server's that took R seconds there and back (T is the middle
//       of the round trip). Both files appear when the recording is complete.
//   sound-sync compare REFERENCE.wav OUT.raw OUT.clock FRAMES.log [options]
//       Aligns the recording on the song (REFERENCE, MusBuf as exported),
//       checks that it equals the song sample for sample up to its end, and
//       with a log of clock readings (INTRO_FRAME_LOG: the audio position
//       read between two times, presented, music time) measures for every
//       reading from the first second of the song on when the sound of the
//       position the clock gave was heard.
//
// Exit status: 0 when the sound is whole and the clock in step with it, 1
// when not (or the recording failed), 2 for a refused command line or
// unusable files.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "cli.h"
#include "outfile.h"

namespace {

constexpr double rate = 44100;

double monotonic() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// --- recording ---------------------------------------------------------------

std::atomic<bool> stopRequested;
void request_stop(int) { stopRequested = true; }

struct Recording {
  pa_threaded_mainloop *loop;
  OutputFile *sound, *clock;
  int64_t frames;  // frames written to `sound`
  double base;     // when the source captured frame 0 (monotonic s), by the latest report
  double askedAt;  // when the timing report in flight was asked for, or 0
  bool failed;
};

void wake(pa_context *, void *r) { pa_threaded_mainloop_signal(static_cast<Recording *>(r)->loop, 0); }
void stream_wake(pa_stream *, void *r) { pa_threaded_mainloop_signal(static_cast<Recording *>(r)->loop, 0); }

// Appends what the server has captured, and when the source captured the
// newest of it.
void take(pa_stream *s, size_t, void *user) {
  Recording *r = static_cast<Recording *>(user);
  const void *data;
  size_t bytes;
  while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0) {
    if (bytes == 0) break;
    if (r->failed) {
      pa_stream_drop(s);
      continue;
    }
    if (data) {
      if (!output_write(r->sound, data, bytes)) r->failed = true;
    } else if (bytes % 4 == 0) {
      // A hole the server reports: it stands for silence of that length.
      std::vector<char> zeros(bytes);
      if (!output_write(r->sound, zeros.data(), bytes)) r->failed = true;
    }
    r->frames += static_cast<int64_t>(bytes / 4);
    pa_stream_drop(s);
  }
}

// A timing report: the frame the source was capturing when the server took
// it is the frames written into the stream's queue, and those still in the
// source, less those the sink (whose monitor this is) has yet to play. While
// the source is suspended nothing is captured, and its reports say nothing.
void take_report(pa_stream *s, int success, void *user) {
  Recording *r = static_cast<Recording *>(user);
  const double now = monotonic();
  const pa_timing_info *info = success ? pa_stream_get_timing_info(s) : nullptr;
  if (info && !info->write_index_corrupt && pa_stream_is_suspended(s) == 0 && !r->failed) {
    const double frame = static_cast<double>(info->write_index) / 4 +
                         (static_cast<double>(info->source_usec) - static_cast<double>(info->sink_usec)) * rate / 1e6;
    const double middle = (r->askedAt + now) / 2;
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%.6f %.3f %.6f\n", middle, frame, now - r->askedAt);
    if (!output_write(r->clock, line, static_cast<size_t>(n))) r->failed = true;
    r->base = middle - frame / rate;
  }
  r->askedAt = 0;
}

// Asks for a timing report unless one is on its way.
void ask_report(Recording &r, pa_stream *stream) {
  pa_threaded_mainloop_lock(r.loop);
  if (r.askedAt == 0) {
    r.askedAt = monotonic();
    pa_operation *o = pa_stream_update_timing_info(stream, take_report, &r);
    if (o)
      pa_operation_unref(o);
    else
      r.askedAt = 0;
  }
  pa_threaded_mainloop_unlock(r.loop);
}

int record(const std::string &source, const std::string &soundPath, const std::string &clockPath, double seconds,
           bool force) {
  OutputFile sound, clock;
  if (!output_claim(&sound, soundPath.c_str(), force) || !output_claim(&clock, clockPath.c_str(), force)) return 1;
  Recording r = {};
  r.sound = &sound;
  r.clock = &clock;
  // A stop request ends the recording with its files complete; any other
  // signal that ends the process leaves nothing (output_setup).
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  r.loop = pa_threaded_mainloop_new();
  pa_context *context = pa_context_new(pa_threaded_mainloop_get_api(r.loop), "sound-sync");
  pa_context_set_state_callback(context, wake, &r);
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(r.loop) < 0)
    return fail("no sound server");
  pa_threaded_mainloop_lock(r.loop);
  while (PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && pa_context_get_state(context) != PA_CONTEXT_READY)
    pa_threaded_mainloop_wait(r.loop);
  bool ok = pa_context_get_state(context) == PA_CONTEXT_READY;
  pa_stream *stream = nullptr;
  if (ok) {
    const pa_sample_spec format = {PA_SAMPLE_S16LE, 44100, 2};
    stream = pa_stream_new(context, "sound-sync", &format, nullptr);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &format));
    pa_stream_set_state_callback(stream, stream_wake, &r);
    pa_stream_set_read_callback(stream, take, &r);
    // Recording does not keep an idle sink awake: the show meets the output
    // as it would be without the recording.
    const pa_stream_flags_t flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    ok = pa_stream_connect_record(stream, source.c_str(), &attr, flags) == 0;
    while (ok && PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && pa_stream_get_state(stream) != PA_STREAM_READY)
      pa_threaded_mainloop_wait(r.loop);
    ok = ok && pa_stream_get_state(stream) == PA_STREAM_READY;
  }
  pa_threaded_mainloop_unlock(r.loop);
  if (!ok) {
    pa_threaded_mainloop_stop(r.loop);
    return fail("cannot record ", source);
  }
  const double end = monotonic() + seconds;
  while (!stopRequested && monotonic() < end) {
    ask_report(r, stream);
    usleep(20000);
  }
  // Everything the source captured until now is recorded, however late the
  // server's data reaches this process on a busy machine.
  const double stop = monotonic();
  for (bool all = false; !all && monotonic() < stop + 30; usleep(20000)) {
    ask_report(r, stream);
    pa_threaded_mainloop_lock(r.loop);
    all = r.base > 0 && r.base + static_cast<double>(r.frames) / rate >= stop;
    pa_threaded_mainloop_unlock(r.loop);
  }
  pa_threaded_mainloop_lock(r.loop);
  pa_stream_disconnect(stream);
  pa_threaded_mainloop_unlock(r.loop);
  pa_threaded_mainloop_stop(r.loop);
  if (r.failed) return fail("writing the recording failed");
  OutputFile *both[] = {&sound, &clock};
  return output_finish_all(both, 2) ? 0 : 1;
}

// --- comparing ---------------------------------------------------------------

bool read_all(const std::string &path, long skip, std::vector<int16_t> &samples) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  if (size < skip || std::fseek(f, skip, SEEK_SET)) {
    std::fclose(f);
    return false;
  }
  samples.resize(static_cast<size_t>((size - skip) / 4 * 2));
  bool ok = std::fread(samples.data(), 4, samples.size() / 2, f) == samples.size() / 2;
  std::fclose(f);
  return ok;
}

// Offset of the samples of a canonical 16-bit stereo WAV file, or -1.
long wav_data(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  char tag[4];
  uint32_t size;
  long at = -1;
  if (std::fread(tag, 4, 1, f) == 1 && !std::memcmp(tag, "RIFF", 4) && !std::fseek(f, 12, SEEK_SET)) {
    while (std::fread(tag, 4, 1, f) == 1 && std::fread(&size, 4, 1, f) == 1) {
      if (!std::memcmp(tag, "data", 4)) {
        at = std::ftell(f);
        break;
      }
      if (std::fseek(f, size + (size & 1), SEEK_CUR)) break;
    }
  }
  std::fclose(f);
  return at;
}

// The first frame with a sample of at least `level`, or -1.
int64_t onset(const std::vector<int16_t> &s, int level) {
  for (size_t i = 0; i < s.size(); i++)
    if (std::abs(s[i]) >= level) return static_cast<int64_t>(i / 2);
  return -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct CompareOptions {
  std::string reference, sound, clock, frames;
  double minSeconds = 20;   // of the song, recorded whole
  double wholeFrom = 0;     // the song's time from which the recording must be whole
  int minFrames = 10;       // clock readings kept
  double bracketMs = 4;     // the widest read kept
  double toleranceMs = 20;  // of each reading kept
};

// Where the recording's frame k + shift is the song's frame k, found at the
// recording's end: when a sink rewinds at the stream's start, its monitor
// has passed on sound the sink then replaced, or misses some, so the
// recording's start need not line up with the rest. A stretch of sound from
// half a second before the end is looked for in the song within 5 s of where
// the first sounds of both put it. Returns false when it is not there.
bool align_at_end(const std::vector<int16_t> &ref, const std::vector<int16_t> &rec, int64_t guess, int64_t &shift) {
  const int64_t refFrames = static_cast<int64_t>(ref.size() / 2), recFrames = static_cast<int64_t>(rec.size() / 2);
  constexpr int64_t window = 2048;
  const int64_t at = recFrames - static_cast<int64_t>(rate / 2) - window;
  if (at < 0) return false;
  const int64_t reach = static_cast<int64_t>(5 * rate);
  int64_t best = -1;
  for (int64_t k = std::max<int64_t>(0, at - guess - reach); k <= std::min(refFrames - window, at - guess + reach); k++) {
    if (std::memcmp(&ref[2 * k], &rec[2 * at], 4 * window) != 0) continue;
    if (best < 0 || std::llabs(at - k - guess) < std::llabs(at - best - guess)) best = k;
  }
  if (best < 0) return false;
  shift = at - best;
  return true;
}

int compare(const CompareOptions &o) {
  std::vector<int16_t> ref, rec;
  long data = wav_data(o.reference);
  if (data < 0 || !read_all(o.reference, data, ref)) {
    std::fprintf(stderr, "sound-sync: cannot read the song from %s\n", o.reference.c_str());
    return 2;
  }
  if (!read_all(o.sound, 0, rec)) {
    std::fprintf(stderr, "sound-sync: cannot read %s\n", o.sound.c_str());
    return 2;
  }
  // A first guess of the alignment: the first loud samples of both, which
  // align the two even where the output's volume scaled them.
  int64_t refOnset = onset(ref, 64), recOnset = onset(rec, 64);
  if (refOnset < 0 || recOnset < 0) {
    std::printf("the recording holds no sound of the song\n");
    return 1;
  }
  int64_t shift = recOnset - refOnset;
  const bool aligned = align_at_end(ref, rec, shift, shift);
  const int64_t refFrames = static_cast<int64_t>(ref.size() / 2), recFrames = static_cast<int64_t>(rec.size() / 2);
  const int64_t first = std::max<int64_t>(0, -shift);
  const int64_t last = std::min(refFrames, recFrames - shift);  // past the end of both
  int status = 0;

  // The sound: from the recording's end back to where it stops being the
  // song; that must be before the song's first sound, or before wholeFrom.
  int64_t whole = last;  // the song's first frame of the whole stretch
  while (whole > first && ref[2 * (whole - 1)] == rec[2 * (whole - 1 + shift)] &&
         ref[2 * (whole - 1) + 1] == rec[2 * (whole - 1 + shift) + 1])
    whole--;
  const int64_t from = std::max(whole, refOnset);
  const double span = static_cast<double>(last - from) / rate;
  const int64_t allowed = static_cast<int64_t>(o.wholeFrom * rate);
  if (!aligned && whole > refOnset) {
    std::printf("the recording's last second is not in the song near where its first sound puts it\n");
    status = 1;
  } else if (whole > refOnset && whole > allowed && whole == first) {
    std::printf("the recording starts %.3f s into the song\n", static_cast<double>(first) / rate);
    status = 1;
  } else if (whole > refOnset && whole > allowed) {
    const int64_t differ = whole - 1;
    int64_t zeros = 0;  // silence recorded in place of the song's frames up to `differ`
    for (int64_t i = differ + shift; i >= 0 && rec[2 * i] == 0 && rec[2 * i + 1] == 0; i--) zeros++;
    std::printf("the recorded sound differs from the song at %.4f s of the song (frame %lld)", differ / rate,
                static_cast<long long>(differ));
    if (zeros > 0) std::printf(": %lld frames of silence there", static_cast<long long>(zeros));
    std::printf("\n");
    status = 1;
  } else if (span < o.minSeconds) {
    std::printf("the recording holds %.2f s of the song, not %.0f\n", span, o.minSeconds);
    status = 1;
  } else if (whole > refOnset) {
    std::printf("the recorded sound equals the song, sample for sample, for %.2f s from %.3f s of the song "
                "(%s)\n",
                span, whole / rate,
                whole == first ? "the recording starts there"
                               : "before that the monitor also holds sound the sink replaced");
  } else {
    std::printf("the recorded sound equals the song, sample for sample, for %.2f s from its first sound\n", span);
  }

  // The recording's clock: frame N of the recording was captured at base + N / rate.
  // A report that took long there and back is unsure by half of that; the
  // clock comes from the surest half of those taken since the recorded
  // sound is whole.
  const double wholeFrame = static_cast<double>(whole + shift);
  std::vector<std::pair<double, double>> reports;  // round trip, base
  if (FILE *f = std::fopen(o.clock.c_str(), "r")) {
    double t, n, trip;
    while (std::fscanf(f, "%lf %lf %lf", &t, &n, &trip) == 3)
      if (n >= wholeFrame) reports.push_back({trip, t - n / rate});
    std::fclose(f);
  }
  if (reports.size() < 20) {
    std::printf("the recording's clock holds %zu readings\n", reports.size());
    return status ? status : 1;
  }
  std::sort(reports.begin(), reports.end());
  std::vector<double> bases;
  for (size_t i = 0; i < reports.size() / 2; i++) bases.push_back(reports[i].second);
  const double base = median(bases);
  std::vector<double> spread;
  for (double b : bases) spread.push_back(std::fabs(b - base));
  const double jitter = median(spread);

  // Each reading: the position the clock gave, less its designed lead of
  // 8192 bytes, and when that position was heard, against the moment it was
  // read: the middle of the two times around the read. A read that took
  // longer than the bracket allowed could have been taken anywhere in it,
  // and is left out rather than excused. The frame's presentation is one
  // moment, whatever the read took: for every frame, the picture must not
  // show a position whose sound is still to come (beyond the tolerance). How
  // far it trails the sound is the frame's drawing time, reported only.
  const double tolerance = o.toleranceMs / 1000, bracket = o.bracketMs / 1000;
  const double startFrame = std::max<double>(rate, static_cast<double>(from));
  std::vector<double> atRead, atShow;
  int wide = 0;
  double widest = 0, worstRead = 0, worstShow = -1e9;
  if (FILE *f = std::fopen(o.frames.c_str(), "r")) {
    double before, after, shown, music;
    while (std::fscanf(f, "%lf %lf %lf %lf", &before, &after, &shown, &music) == 4) {
      const double bytes = music * static_cast<double>(34.133335f) * 5164 - 8192;
      const double frame = bytes / 4;
      // From the first second, or where the recording is whole, to its end.
      if (before <= 0 || frame < startFrame || frame >= static_cast<double>(std::min(last, refFrames - 1))) continue;
      const double heard = base + (frame + static_cast<double>(shift)) / rate;
      atShow.push_back(heard - shown);
      worstShow = std::max(worstShow, heard - shown);
      if (after - before > bracket) {
        wide++;
        continue;
      }
      const double error = heard - (before + after) / 2;
      atRead.push_back(error);
      widest = std::max(widest, after - before);
      worstRead = std::max(worstRead, std::fabs(error));
    }
    std::fclose(f);
  }
  if (static_cast<int>(atRead.size()) < o.minFrames) {
    std::printf("%zu clock readings past the first second of the song with a read within %.1f ms, not %d "
                "(%d read more slowly)\n",
                atRead.size(), o.bracketMs, o.minFrames, wide);
    return status ? status : 1;
  }
  const auto [lo, hi] = std::minmax_element(atRead.begin(), atRead.end());
  std::printf("sound heard after the clock's position, at the clock's reading: median %+.1f ms, %+.1f to %+.1f ms "
              "over %zu readings (each read within %.1f ms, %d slower ones left out; recording clock within %.1f ms)\n",
              1000 * median(atRead), 1000 * *lo, 1000 * *hi, atRead.size(), 1000 * widest, wide, 1000 * jitter);
  std::printf("sound heard after the clock's position, at the frame's presentation: median %+.1f ms, latest %+.1f ms "
              "over %zu frames (the frame's drawing time; the clock itself leads by a further 46.4 ms)\n",
              1000 * median(atShow), 1000 * worstShow, atShow.size());
  if (worstRead > tolerance) {
    std::printf("a clock reading is %.1f ms off the sound heard, more than %.0f ms\n", 1000 * worstRead, o.toleranceMs);
    status = 1;
  }
  if (worstShow > tolerance) {
    std::printf("a frame showed music %.1f ms before its sound was heard, more than %.0f ms\n", 1000 * worstShow,
                o.toleranceMs);
    status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  output_setup("sound-sync");
  CLI::App app{"Records the sound server's output with its clock, and compares it with the song and with the "
               "show's clock readings.",
               "sound-sync"};
  cli_setup(app);
  app.require_subcommand(1);

  CLI::App *rec = app.add_subcommand("record", "Record a source (SINK.monitor) and its clock until SIGINT/SIGTERM");
  std::string source, sound, clock;
  double seconds = 1e9;
  bool force = false;
  rec->add_option("SOURCE", source, "The source to record, e.g. SINK.monitor")->required()->check(cli_nonempty());
  rec->add_option("OUT.raw", sound, "The recording: 44.1 kHz 16-bit stereo")->required()->check(cli_nonempty());
  rec->add_option("OUT.clock", clock, "The recording's clock")->required()->check(cli_nonempty());
  rec->add_option("--seconds", seconds, "Stop after this long")->check(CLI::Range(0.001, 1e6));
  rec->add_flag("--force", force, "Replace existing files");

  CLI::App *cmp = app.add_subcommand("compare", "Compare a recording with the song and with a log of clock readings");
  CompareOptions o;
  cmp->add_option("REFERENCE.wav", o.reference, "The song as exported")->required()->check(cli_nonempty());
  cmp->add_option("OUT.raw", o.sound, "The recording")->required()->check(cli_nonempty());
  cmp->add_option("OUT.clock", o.clock, "The recording's clock")->required()->check(cli_nonempty());
  cmp->add_option("FRAMES.log", o.frames, "Clock readings: before, after, presented, music time")
      ->required()
      ->check(cli_nonempty());
  cmp->add_option("--min-seconds", o.minSeconds, "Song recorded whole, at least (s)")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 1e6));
  cmp->add_option("--whole-from", o.wholeFrom, "The song's time from which the recording must be whole (s)")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 1e6));
  cmp->add_option("--min-frames", o.minFrames, "Clock readings kept, at least")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
  cmp->add_option("--bracket", o.bracketMs, "Readings that took longer are left out (ms)")
      ->capture_default_str()
      ->check(CLI::Range(0.001, 1000.0));

  if (const int status = cli_parse(app, argc, argv); status >= 0) return status;
  if (*rec) return record(source, sound, clock, seconds, force);
  return compare(o);
}
