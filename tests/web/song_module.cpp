// The tests' song module: the fast render as the page runs it (song_web.cpp),
// and beside it the straight render and the fingerprint of MusBuf.
#include "fastsynth.h"

extern "C" {

// Renders the song with the straight render instead, once its areas are in
// memory (a trap when the memory cannot grow to them); once per memory.
__attribute__((export_name("song_straight"))) void song_straight()
{
    if (!straightroom())
        __builtin_trap();
    fillrand();
    synthstraight();
}

// Renders the song with the fast render on one thread, as song_render does,
// and returns where its stages' seconds lie: streams, tables, song, warm,
// notes, reverb, pcm, total (faststages' fields, for the benchmark); once
// per memory.
__attribute__((export_name("song_stages"))) const double *song_stages()
{
    static double seconds[8];
    faststages st;
    fastopts opts;
    opts.threads = 1;
    fillrand();
    synthfast(&base, musframes, opts, &st);
    const double fields[8] = {st.streams, st.tables, st.song, st.warm, st.notes, st.reverb, st.pcm, st.total};
    for (int32_t i = 0; i < 8; ++i)
        seconds[i] = fields[i];
    return seconds;
}

// The FNV-1a hash of the song's bytes in MusBuf, as synth-bench prints it.
__attribute__((export_name("song_hash"))) uint64_t song_hash()
{
    return bytehash(MusBuf, musbytes);
}

}  // extern "C"
