// clock-probe: plays the song through the show's own playback code and
// reads the show's music clock far more often than the show's frames do, so
// that the clock can be measured against the sound heard on many readings.
//
//   INTRO_FRAME_LOG=READINGS.log clock-probe SONG.wav SECONDS [INTERVAL-MS]
//
// SONG.wav (MusBuf as exported) is loaded into MusBuf in place of the render;
// startsnd() opens the output the show would open (the sound server, or
// ALSA's default device), and every INTERVAL-MS (default 15) for SECONDS the
// probe takes the music time as a frame does, getpos() through music_time(),
// and has the output's frame log write the reading as the show's frames are
// written (with no output, between no times: 0 0). Exit status 0 when done,
// 2 for unusable arguments.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "frame.h"
#include "platform.h"
#include "playback.h"
#include "storage.h"

namespace {

// Loads the samples of a 16-bit stereo WAV of the song into MusBuf.
bool load_song(const char *path) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  char tag[4];
  uint32_t size = 0;
  bool ok = std::fread(tag, 4, 1, f) == 1 && !std::memcmp(tag, "RIFF", 4) && !std::fseek(f, 12, SEEK_SET);
  while (ok && std::fread(tag, 4, 1, f) == 1 && std::fread(&size, 4, 1, f) == 1) {
    if (!std::memcmp(tag, "data", 4)) {
      ok = size == static_cast<uint32_t>(musbytes) && std::fread(MusBuf, 1, musbytes, f) == musbytes;
      std::fclose(f);
      return ok;
    }
    ok = !std::fseek(f, size + (size & 1), SEEK_CUR);
  }
  std::fclose(f);
  return false;
}

void nap(double seconds) {
  timespec t = {static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

}  // namespace

// The monotonic clock of the sound server's timing reports, as the show's
// platform layer gives it.
double clock_seconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

int main(int argc, char **argv) {
  char *end = nullptr;
  const double seconds = argc >= 3 ? std::strtod(argv[2], &end) : 0;
  if (argc < 3 || argc > 4 || *end || !(seconds > 0)) {
    std::fputs("usage: INTRO_FRAME_LOG=READINGS.log clock-probe SONG.wav SECONDS [INTERVAL-MS]\n", stderr);
    return 2;
  }
  const double interval = argc == 4 ? std::strtod(argv[3], &end) / 1000 : 0.015;
  if (argc == 4 && (*end || !(interval > 0))) {
    std::fputs("clock-probe: INTERVAL-MS must be a positive number\n", stderr);
    return 2;
  }
  if (!load_song(argv[1])) {
    std::fprintf(stderr, "clock-probe: %s is not the song as exported\n", argv[1]);
    return 2;
  }
  startsnd();
  const double start = clock_seconds();
  long readings = 0;
  for (double next = start; clock_seconds() < start + seconds; readings++) {
    frame_presented(music_time(getpos()));
    next += interval;
    const double now = clock_seconds();
    if (next > now) nap(next - now);
  }
  stopsnd();
  std::printf("%ld readings in %.0f s\n", readings, seconds);
  return 0;
}
