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
};

// What the fast render did, and the wall time of its stages in seconds.
struct faststages {
    int32_t threads = 0;            // threads it ran on
    simdset simd = simdset::best;   // instruction set it used
    int32_t reverbparts = 0;        // time segments the reverb ran in (0: one comb after another)
    double streams = 0;             // reading the song streams
    double tables = 0;              // tone tables of all instruments
    double wet = 0;                 // notes of instruments 0 to 4
    double reverb = 0;              // the reverb
    double dry = 0;                 // notes of instruments 5 to 7 and the conversion
    double total = 0;
};

// The fast render of `frames` frames of the song at b, with the same
// results in MusBuf, mixbuf, the song streams and the cursors of b as
// synth(b, frames). revbuf matches to within rounding. It keeps the delay
// lines and filter states of its reverb in its own storage, so delbuf and
// b->filtstate are left as they were. `stages`, if not null, receives
// what it did.
void synthfast(synthbase *b, int32_t frames, const fastopts &opts, faststages *stages);
