// Playback through ALSA's default device, for machines without a sound
// server.
//
// A thread of its own keeps audioLeadMs of sound queued in the device; the
// buffer is complete in memory, so each of its turns is a copy. The played
// position is the frames written less the device's delay (the frames queued
// before the one heard now).
#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "audio_linux.h"

static snd_pcm_t *pcm;
static std::thread feeder;
static std::atomic<bool> stopping;
static const unsigned char *playData;
static snd_pcm_uframes_t playFrames;
// Every call on the device is made under `device`, with `written`.
static std::mutex device;
static snd_pcm_uframes_t written;  // frames handed to the device
static int64_t lastPlayed;         // frames, the position last reported
static int napMs;                  // the feeder's pause between turns

// The library's messages about missing devices: a machine without sound is
// normal here, and the caller says so in one line of its own.
static void quiet(const char *, int, const char *, int, const char *, ...) {}

static void feed() {
  while (!stopping.load()) {
    std::unique_lock<std::mutex> hold(device);
    snd_pcm_sframes_t room = snd_pcm_avail_update(pcm);
    if (room < 0) room = snd_pcm_recover(pcm, static_cast<int>(room), 1) < 0 ? 0 : snd_pcm_avail_update(pcm);
    snd_pcm_uframes_t left = playFrames - written;
    snd_pcm_uframes_t n = room > 0 && static_cast<snd_pcm_uframes_t>(room) < left ? room : left;
    if (room > 0 && n > 0) {
      snd_pcm_sframes_t done = snd_pcm_writei(pcm, playData + 4 * written, n);
      if (done > 0) written += done;
    }
    bool last = written == playFrames;
    hold.unlock();
    if (last) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(napMs));
  }
}

int alsa_open(const void *data, uint32_t bytes) {
  snd_lib_error_set_handler(quiet);
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
    pcm = nullptr;
    return 0;
  }
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 44100, 1,
                         audioLeadMs * 1000) < 0) {
    snd_pcm_close(pcm);
    pcm = nullptr;
    return 0;
  }
  // A quarter of the device's buffer between turns (it may hold less than
  // asked for), and never more than a tenth of the lead.
  snd_pcm_uframes_t buffer = 0, period = 0;
  snd_pcm_get_params(pcm, &buffer, &period);
  napMs = static_cast<int>(buffer * 1000 / 44100 / 4);
  if (napMs > audioLeadMs / 10) napMs = audioLeadMs / 10;
  if (napMs < 1) napMs = 1;
  playData = static_cast<const unsigned char *>(data);
  playFrames = bytes / 4;
  written = 0;
  lastPlayed = 0;
  stopping = false;
  feeder = std::thread(feed);
  return 1;
}

int64_t alsa_played() {
  std::lock_guard<std::mutex> hold(device);
  snd_pcm_sframes_t queued = 0;
  // The device answers no delay once it has run dry: after the last frame
  // that means everything was heard; before it, the position holds while the
  // feeder restarts the device.
  int64_t played = lastPlayed;
  if (snd_pcm_delay(pcm, &queued) == 0)
    played = static_cast<int64_t>(written) - queued;
  else if (written == playFrames)
    played = static_cast<int64_t>(written);
  if (played > lastPlayed) lastPlayed = played;
  return 4 * lastPlayed;
}

void alsa_close() {
  stopping = true;
  if (feeder.joinable()) feeder.join();
  snd_pcm_drop(pcm);
  snd_pcm_close(pcm);
  pcm = nullptr;
}
