// The platform layer's audio on Linux: the sound server first, plain ALSA
// where there is none, and otherwise nothing (the playback clock then runs
// on its own, silently). Also the frame log that measures the sound against
// the picture.
#include <cstdio>
#include <cstdlib>

#include "audio_linux.h"
#include "platform.h"

enum Output { output_none, output_pulse, output_alsa };
static Output output;

int audio_play(const void *data, uint32_t bytes) {
  if (pulse_open(data, bytes))
    output = output_pulse;
  else if (alsa_open(data, bytes))
    output = output_alsa;
  else {
    std::fprintf(stderr, "no audio output: the show runs silently on its own clock\n");
    return 0;
  }
  return 1;
}

static double readBefore, readAfter;  // clock_seconds() around the last position read

static int64_t output_played() {
  switch (output) {
    case output_pulse:
      return pulse_played();
    case output_alsa:
      return alsa_played();
    case output_none:
      break;
  }
  return 0;
}

int64_t audio_played() {
  readBefore = clock_seconds();
  int64_t played = output_played();
  readAfter = clock_seconds();
  return played;
}

void audio_stop() {
  if (output == output_pulse) pulse_close();
  if (output == output_alsa) alsa_close();
  output = output_none;
}

// With INTRO_FRAME_LOG naming a file, one line per frame: when the audio
// position behind its music time was read (just before and just after, as
// clock_seconds(); 0 when no output plays), when the frame was presented,
// and its music time. The sound-and-picture measurement reads it.
void frame_presented(float musicTime) {
  static FILE *log;
  static int opened;
  if (!opened) {
    opened = 1;
    const char *path = std::getenv("INTRO_FRAME_LOG");
    if (path && *path) log = std::fopen(path, "w");
  }
  if (!log) return;
  std::fprintf(log, "%.6f %.6f %.6f %.7f\n", readBefore, readAfter, clock_seconds(), musicTime);
  std::fflush(log);
}
