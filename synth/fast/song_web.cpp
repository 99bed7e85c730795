// The song's exports for the browser edition's script (web/song.js): the
// render and where its result lies. Linked into every module that renders
// the song, with the threads of threads_web.cpp.
#include "fastsynth.h"

extern "C" {

// Renders the whole song into MusBuf on the pool's threads; once per memory
// (fillrand adds to the random table).
__attribute__((export_name("song_render"))) void song_render()
{
    fillrand();
    synth();
}

// MusBuf: its address in memory and the bytes of the song in it.
__attribute__((export_name("song_pcm"))) const int16_t *song_pcm()
{
    return MusBuf;
}

__attribute__((export_name("song_pcm_bytes"))) int32_t song_pcm_bytes()
{
    return musbytes;
}

}  // extern "C"
