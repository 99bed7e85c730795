// fastsynth.h - the fast render: the song on all cores with vector
// instructions and plain doubles, with the same MusBuf, byte for byte, as
// the straight render of synth.h, which stays the reference.
//
//   fillrand();
//   synth();                  // MusBuf holds the whole song
//
//   synthfast(&base, musframes, opts, &stages);   // chosen threads and
//                                                 // instruction set, timed
//
// It works on the storage and the song streams of synth.h and storage.h,
// and uses the straight render's own steps wherever they are not the time
// taken (fast.cpp says which).
#pragma once
#include <cstdint>

#include "synth.h"

// Renders the whole song into MusBuf with the fast render, on all cores.
void synth();

// Vector instruction sets of the fast render. All of them compute the same
// doubles; `best` takes the widest the processor has.
enum class simdset : int32_t { best, sse2, avx2, avx512 };

// The widest set this processor can run.
simdset simdbest();

// Name of a set, for reports: "sse2", "avx2", "avx512".
const char *simdname(simdset s);

struct fastopts {
    int32_t threads = 0;            // 0: one per hardware thread
    simdset simd = simdset::best;   // a set the processor lacks falls back to the best below it
    bool keep = false;              // also leave the mix and the reverb in mixbuf and revbuf
};

// What the fast render did, and how long its stages took: wall seconds,
// and, within the pass along the song, seconds summed over its threads.
struct faststages {
    int32_t threads = 0;            // threads it ran on
    simdset simd = simdset::best;   // instruction set it used
    int32_t reverbparts = 0;        // parts the reverb ran in at once (0: one comb after another)
    double streams = 0;             // reading the song streams (wall)
    double tables = 0;              // tone tables of all instruments (wall)
    double song = 0;                // the notes, the reverb and the conversion (wall)
    double warm = 0;                // of which: the combs' start states (threads)
    double notes = 0;               //   the notes (threads)
    double reverb = 0;              //   the reverb (threads)
    double pcm = 0;                 //   the conversion (threads)
    double total = 0;
};

// The fast render of `frames` frames of the song at b, with the same
// results in MusBuf, the song streams and the cursors of b as
// synth(b, frames). With opts.keep, also the same mixbuf, and revbuf to
// within rounding; without it, the two may be left untouched. It keeps the
// delay lines and filter states of its reverb in its own storage, so
// delbuf and b->filtstate are left as they were. `stages`, if not null,
// receives what it did.
void synthfast(synthbase *b, int32_t frames, const fastopts &opts, faststages *stages);
