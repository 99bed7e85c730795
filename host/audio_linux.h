// audio_linux.h - the Linux show's audio outputs, behind the platform layer's
// audio_play / audio_played / audio_stop (audio_linux.cpp).
//
// Each output plays a caller-owned buffer once from its start, keeps a deep
// lead queued so that a busy machine cannot starve it, and reports the bytes
// that have been heard: its own position report, not the bytes handed over.
//
//   if (pulse_open(data, bytes)) { ... pulse_played() ... pulse_close(); }
//   else if (alsa_open(data, bytes)) { ... alsa_played() ... alsa_close(); }
#pragma once
#include <cstdint>

// How much sound each output keeps queued ahead of what is heard.
constexpr int audioLeadMs = 1000;

// A PulseAudio server, or PipeWire's service of the same protocol.
int pulse_open(const void *data, uint32_t bytes);
int64_t pulse_played();
void pulse_close();

// ALSA's default device, for machines without a sound server.
int alsa_open(const void *data, uint32_t bytes);
int64_t alsa_played();
void alsa_close();
