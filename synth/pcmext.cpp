// The conversion to PCM in the software extended format. An object of its
// own, so that a build whose long double is the x87's format, which never
// calls it, links none of the software format.
#include "synth.h"

int16_t pcmsampleext(ext80 clip, double mix, double rev)
{
    ext80 v = ext80(mix) + ext80(rev);
    if (v >= clip)
        v = clip;
    if (-v >= clip)
        v = -clip;
    return static_cast<int16_t>(extlrint(v));
}
