// sound-sync: is the show's sound the song, whole, and in step with its
// picture?
//
//   sound-sync record SOURCE OUT.raw OUT.clock [SECONDS]
//       Records a PulseAudio source (a sink's monitor: "SINK.monitor") as raw
//       44.1 kHz 16-bit stereo until SIGINT/SIGTERM or SECONDS (and then
//       until what the source captured up to that moment is in), and beside it
//       the clock of the recording: lines "T N R", the monotonic time T (s) at
//       which the source was capturing recorded frame N, from a timing report
//       of the server's that took R seconds there and back (T is the middle
//       of the round trip).
//   sound-sync compare REFERENCE.wav OUT.raw OUT.clock FRAMES.log [MIN-SECONDS]
//       Aligns the recording on the song (REFERENCE, MusBuf as exported),
//       checks that it equals the song sample for sample from its first
//       sound to its end (at least MIN-SECONDS of it, default 20), and with
//       the show's frame log (INTRO_FRAME_LOG: the audio position read
//       between two times, presented, music time) measures for every frame
//       from the first second of the song on when the sound of the position
//       its clock gave was heard.
//
// Exit status: 0 when the sound is whole and every clock reading is within
// 20 ms of the sound heard, 1 when not, 2 for unusable arguments or files.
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
#include <unistd.h>
#include <utility>
#include <vector>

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
  FILE *sound, *clock;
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
    if (data) {
      if (std::fwrite(data, 1, bytes, r->sound) != bytes) r->failed = true;
    } else if (bytes % 4 == 0) {
      // A hole the server reports: it stands for silence of that length.
      std::vector<char> zeros(bytes);
      if (std::fwrite(zeros.data(), 1, bytes, r->sound) != bytes) r->failed = true;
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
  if (info && !info->write_index_corrupt && pa_stream_is_suspended(s) == 0) {
    const double frame = static_cast<double>(info->write_index) / 4 +
                         (static_cast<double>(info->source_usec) - static_cast<double>(info->sink_usec)) * rate / 1e6;
    const double middle = (r->askedAt + now) / 2;
    std::fprintf(r->clock, "%.6f %.3f %.6f\n", middle, frame, now - r->askedAt);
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

int record(const char *source, const char *soundPath, const char *clockPath, double seconds) {
  Recording r = {};
  r.sound = std::fopen(soundPath, "wb");
  r.clock = std::fopen(clockPath, "w");
  if (!r.sound || !r.clock) {
    std::fprintf(stderr, "sound-sync: cannot write %s\n", r.sound ? clockPath : soundPath);
    return 2;
  }
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  r.loop = pa_threaded_mainloop_new();
  pa_context *context = pa_context_new(pa_threaded_mainloop_get_api(r.loop), "sound-sync");
  pa_context_set_state_callback(context, wake, &r);
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(r.loop) < 0) {
    std::fprintf(stderr, "sound-sync: no sound server\n");
    return 2;
  }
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
    ok = pa_stream_connect_record(stream, source, &attr, flags) == 0;
    while (ok && PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && pa_stream_get_state(stream) != PA_STREAM_READY)
      pa_threaded_mainloop_wait(r.loop);
    ok = ok && pa_stream_get_state(stream) == PA_STREAM_READY;
  }
  pa_threaded_mainloop_unlock(r.loop);
  if (!ok) {
    std::fprintf(stderr, "sound-sync: cannot record %s\n", source);
    return 2;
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
  bool written = !r.failed && std::fclose(r.sound) == 0 && std::fclose(r.clock) == 0;
  if (!written) std::fprintf(stderr, "sound-sync: writing the recording failed\n");
  return written ? 0 : 2;
}

// --- comparing ---------------------------------------------------------------

bool read_all(const char *path, long skip, std::vector<int16_t> &samples) {
  FILE *f = std::fopen(path, "rb");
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
long wav_data(const char *path) {
  FILE *f = std::fopen(path, "rb");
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

int compare(const char *refPath, const char *soundPath, const char *clockPath, const char *framesPath,
            double minSeconds) {
  std::vector<int16_t> ref, rec;
  long data = wav_data(refPath);
  if (data < 0 || !read_all(refPath, data, ref)) {
    std::fprintf(stderr, "sound-sync: cannot read the song from %s\n", refPath);
    return 2;
  }
  if (!read_all(soundPath, 0, rec)) {
    std::fprintf(stderr, "sound-sync: cannot read %s\n", soundPath);
    return 2;
  }
  // Recorded frame k + shift is the song's frame k. The first loud sample
  // aligns the two even where the output's volume scaled them.
  int64_t refOnset = onset(ref, 64), recOnset = onset(rec, 64);
  if (refOnset < 0 || recOnset < 0) {
    std::printf("the recording holds no sound of the song\n");
    return 1;
  }
  const int64_t shift = recOnset - refOnset;
  const int64_t refFrames = static_cast<int64_t>(ref.size() / 2), recFrames = static_cast<int64_t>(rec.size() / 2);
  const int64_t first = std::max<int64_t>(0, -shift);
  const int64_t last = std::min(refFrames, recFrames - shift);  // past the end of both
  int status = 0;

  // The sound: every frame from the song's first to the recording's end.
  int64_t differ = -1;
  for (int64_t k = first; k < last && differ < 0; k++)
    if (ref[2 * k] != rec[2 * (k + shift)] || ref[2 * k + 1] != rec[2 * (k + shift) + 1]) differ = k;
  const double span = static_cast<double>(last - refOnset) / rate;
  if (shift < 0) {
    std::printf("the recording starts %.3f s into the song\n", -shift / rate);
    status = 1;
  } else if (differ >= 0) {
    int64_t zeros = 0;
    while (differ + shift + zeros < recFrames && rec[2 * (differ + shift + zeros)] == 0 &&
           rec[2 * (differ + shift + zeros) + 1] == 0)
      zeros++;
    std::printf("the recorded sound differs from the song at %.4f s of the song (frame %lld)", differ / rate,
                static_cast<long long>(differ));
    if (zeros > 0) std::printf(": %lld frames of silence inserted", static_cast<long long>(zeros));
    std::printf("\n");
    status = 1;
  } else if (span < minSeconds) {
    std::printf("the recording holds %.2f s of the song, not %.0f\n", span, minSeconds);
    status = 1;
  } else {
    std::printf("the recorded sound equals the song, sample for sample, for %.2f s from its first sound\n", span);
  }

  // The recording's clock: frame N of the recording was captured at base + N / rate.
  // A report that took long there and back is unsure by half of that; the
  // clock comes from the surest half of them.
  std::vector<std::pair<double, double>> reports;  // round trip, base
  if (FILE *f = std::fopen(clockPath, "r")) {
    double t, n, trip;
    while (std::fscanf(f, "%lf %lf %lf", &t, &n, &trip) == 3) reports.push_back({trip, t - n / rate});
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

  // Each frame: the position its clock gave, less the clock's designed lead
  // of 8192 bytes, and when that position was heard, against the moment the
  // position was read (the middle of the two times around the read, give or
  // take half their distance).
  std::vector<double> atRead, atShow;
  double unsure = 0, worst = 0;
  if (FILE *f = std::fopen(framesPath, "r")) {
    double before, after, shown, music;
    while (std::fscanf(f, "%lf %lf %lf %lf", &before, &after, &shown, &music) == 4) {
      const double bytes = music * static_cast<double>(34.133335f) * 5164 - 8192;
      const double frame = bytes / 4;
      if (before <= 0 || frame < rate || frame >= static_cast<double>(refFrames) - 1) continue;  // silent, first second, end
      const double heard = base + (frame + static_cast<double>(shift)) / rate;
      const double error = heard - (before + after) / 2, margin = (after - before) / 2;
      atRead.push_back(error);
      atShow.push_back(heard - shown);
      unsure = std::max(unsure, margin);
      worst = std::max(worst, std::fabs(error) - margin);
    }
    std::fclose(f);
  }
  if (atRead.empty()) {
    std::printf("no frame past the first second of the song in %s\n", framesPath);
    return status ? status : 1;
  }
  const auto [lo, hi] = std::minmax_element(atRead.begin(), atRead.end());
  std::printf("sound heard after the clock's position, at the clock's reading: median %+.1f ms, %+.1f to %+.1f ms "
              "over %zu frames (reading within %.1f ms, recording clock within %.1f ms)\n",
              1000 * median(atRead), 1000 * *lo, 1000 * *hi, atRead.size(), 1000 * unsure, 1000 * jitter);
  std::printf("sound heard after the clock's position, at the frame's presentation: median %+.1f ms "
              "(the frame's drawing time; the clock itself leads by a further 46.4 ms)\n",
              1000 * median(atShow));
  if (worst > 0.020) status = 1;
  return status;
}

int usage() {
  std::fputs("usage: sound-sync record SOURCE OUT.raw OUT.clock [SECONDS]\n"
             "       sound-sync compare REFERENCE.wav OUT.raw OUT.clock FRAMES.log [MIN-SECONDS]\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 5 && argc <= 6 && !std::strcmp(argv[1], "record")) {
    double seconds = argc == 6 ? std::atof(argv[5]) : 1e9;
    return seconds > 0 ? record(argv[2], argv[3], argv[4], seconds) : usage();
  }
  if (argc >= 6 && argc <= 7 && !std::strcmp(argv[1], "compare")) {
    double minSeconds = argc == 7 ? std::atof(argv[6]) : 20;
    return compare(argv[2], argv[3], argv[4], argv[5], minSeconds);
  }
  return usage();
}
