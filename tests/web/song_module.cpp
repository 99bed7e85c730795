// The tests' song module: the fast render as the page runs it (song_web.cpp),
// and beside it the straight render and the fingerprint of MusBuf.
#include "synth.h"

extern "C" {

// Renders the song with the straight render instead; once per memory.
__attribute__((export_name("song_straight"))) void song_straight()
{
    fillrand();
    synthstraight();
}

// The FNV-1a hash of the song's bytes in MusBuf, as synth-bench prints it.
__attribute__((export_name("song_hash"))) uint64_t song_hash()
{
    return bytehash(MusBuf, musbytes);
}

}  // extern "C"
