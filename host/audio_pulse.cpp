// Playback through a PulseAudio server (or PipeWire's service of the same
// protocol).
//
// The library's own thread answers the server's requests for data from the
// buffer, which is complete in memory, so nothing the show does can make it
// late; the server holds audioLeadMs of sound ahead of what is heard.
//
// The played position comes from the server's timing reports, which the
// library's thread asks for twenty times a second. The server takes its
// snapshot of the stream (bytes played, output latency) somewhere between
// the question and the answer, so a report pins the position heard to the
// monotonic clock as closely as that round trip is short. On a busy machine
// a round trip can take tens of milliseconds, the server or this process
// waiting for a core, and such a report would move the picture off the
// sound by half of it. The clock therefore follows the report of the last
// second with the shortest round trip, and runs on the monotonic clock from
// there.
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>

#include "audio_linux.h"
#include "platform.h"

static const pa_sample_spec format = {PA_SAMPLE_S16LE, 44100, 2};
static pa_threaded_mainloop *loop;
static pa_context *context;
static pa_stream *stream;
static const unsigned char *playData;
static uint32_t playBytes;
static uint32_t written;   // bytes handed to the server, in the library's thread
static int64_t lastPlayed; // the position last reported
static double lostAt;      // clock_seconds() when the server was lost, or 0
// The latest readings, in the library's thread, once the stream has begun to
// play: the monotonic time at the middle of the round trip less the stream's
// time heard, and the round trip (microseconds).
struct Reading {
  int64_t offset, trip;
};
constexpr int readingCount = 20;
static Reading readings[readingCount];
static int readingsTaken;
static pa_time_event *readingTimer;
static pa_usec_t askedAt;  // when the report in flight was asked for, or 0

static void wake(pa_context *, void *) { pa_threaded_mainloop_signal(loop, 0); }
static void stream_wake(pa_stream *, void *) { pa_threaded_mainloop_signal(loop, 0); }
// The buffer outlives the stream: the server's copy needs no freeing.
static void keep(void *) {}

static void feed(pa_stream *s, size_t room, void *) {
  size_t left = playBytes - written;
  size_t n = room < left ? room : left;
  if (n == 0) return;
  pa_stream_write(s, playData + written, n, keep, 0, PA_SEEK_RELATIVE);
  written += static_cast<uint32_t>(n);
  // The end: play out what is queued even though it is shorter than a lead.
  if (written == playBytes) {
    pa_operation *drain = pa_stream_drain(s, nullptr, nullptr);
    if (drain) pa_operation_unref(drain);
  }
}

// A timing report has come: the stream's time heard when the server took
// it, against the middle of the round trip.
static void take_report(pa_stream *s, int success, void *) {
  const pa_usec_t now = pa_rtclock_now();
  const pa_timing_info *info = success ? pa_stream_get_timing_info(s) : nullptr;
  if (info && !info->read_index_corrupt && info->read_index > 0) {
    const int64_t bytes = info->read_index, latency = static_cast<int64_t>(info->sink_usec);
    const int64_t heard = bytes / 4 * static_cast<int64_t>(PA_USEC_PER_SEC) / 44100 - latency;
    if (heard > 0) {
      const int64_t middle = static_cast<int64_t>(askedAt + (now - askedAt) / 2);
      readings[readingsTaken++ % readingCount] = {middle - heard, static_cast<int64_t>(now - askedAt)};
    }
  }
  askedAt = 0;
}

static void ask_report(pa_mainloop_api *, pa_time_event *event, const struct timeval *, void *) {
  if (askedAt == 0 && pa_stream_get_state(stream) == PA_STREAM_READY) {
    askedAt = pa_rtclock_now();
    pa_operation *o = pa_stream_update_timing_info(stream, take_report, nullptr);
    if (o)
      pa_operation_unref(o);
    else
      askedAt = 0;
  }
  pa_context_rttime_restart(context, event, pa_rtclock_now() + 50 * PA_USEC_PER_MSEC);
}

// In the library's lock: waits until the context is connected or has failed.
static bool context_ready() {
  for (;;) {
    pa_context_state_t s = pa_context_get_state(context);
    if (s == PA_CONTEXT_READY) return true;
    if (!PA_CONTEXT_IS_GOOD(s)) return false;
    pa_threaded_mainloop_wait(loop);
  }
}

// In the library's lock: waits until the stream plays or has failed.
static bool stream_ready() {
  for (;;) {
    pa_stream_state_t s = pa_stream_get_state(stream);
    if (s == PA_STREAM_READY) return true;
    if (!PA_STREAM_IS_GOOD(s)) return false;
    pa_threaded_mainloop_wait(loop);
  }
}

int pulse_open(const void *data, uint32_t bytes) {
  playData = static_cast<const unsigned char *>(data);
  playBytes = bytes;
  written = 0;
  lastPlayed = 0;
  lostAt = 0;
  readingsTaken = 0;
  askedAt = 0;
  loop = pa_threaded_mainloop_new();
  if (!loop) return 0;
  context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Intro");
  if (!context) {
    pulse_close();
    return 0;
  }
  pa_context_set_state_callback(context, wake, nullptr);
  // Only a server that runs already: starting one for a single show is not
  // this program's business, and ALSA is tried next.
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(loop) < 0) {
    pulse_close();
    return 0;
  }

  pa_threaded_mainloop_lock(loop);
  bool ok = context_ready();
  if (ok) {
    stream = pa_stream_new(context, "Intro", &format, nullptr);
    ok = stream != nullptr;
  }
  if (ok) {
    // A lead of audioLeadMs, and playback from the moment it is queued.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(audioLeadMs * PA_USEC_PER_MSEC, &format));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    pa_stream_set_state_callback(stream, stream_wake, nullptr);
    pa_stream_set_write_callback(stream, feed, nullptr);
    ok = pa_stream_connect_playback(stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) == 0 &&
         stream_ready();
    if (ok) readingTimer = pa_context_rttime_new(context, pa_rtclock_now(), ask_report, nullptr);
  }
  pa_threaded_mainloop_unlock(loop);
  if (!ok) pulse_close();
  return ok;
}

int64_t pulse_played() {
  pa_threaded_mainloop_lock(loop);
  pa_stream_state_t state = pa_stream_get_state(stream);
  const int taken = std::min(readingsTaken, readingCount);
  const Reading *best = nullptr;
  for (int i = 0; i < taken; i++) {
    const Reading *r = &readings[(readingsTaken - 1 - i) % readingCount];  // newest first
    if (!best || r->trip < best->trip) best = r;
  }
  const int64_t offset = best ? best->offset : 0;
  pa_threaded_mainloop_unlock(loop);
  // Before the first reading of a playing stream the position stays at 0.
  if (state == PA_STREAM_READY) {
    if (best) {
      int64_t heard = static_cast<int64_t>(clock_seconds() * 1e6) - offset;
      int64_t played = heard > 0 ? 4 * (heard * 44100 / static_cast<int64_t>(PA_USEC_PER_SEC)) : 0;
      if (played > lastPlayed) lastPlayed = played;
    }
    return lastPlayed;
  }
  if (PA_STREAM_IS_GOOD(state)) return lastPlayed;
  // The server went away: the show goes on, silently, on the monotonic clock
  // from where the sound stopped.
  if (lostAt == 0) lostAt = clock_seconds();
  return lastPlayed + 4 * static_cast<int64_t>((clock_seconds() - lostAt) * 44100);
}

void pulse_close() {
  if (loop) pa_threaded_mainloop_stop(loop);
  if (readingTimer) {
    pa_threaded_mainloop_get_api(loop)->time_free(readingTimer);
    readingTimer = nullptr;
  }
  if (stream) {
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
  }
  if (context) {
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }
  if (loop) pa_threaded_mainloop_free(loop);
  loop = nullptr;
}
