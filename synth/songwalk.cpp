// The song walk's reading of the length stream; the walkers themselves are
// templates in songwalk.h.
#include "songwalk.h"

int32_t eventlen(const uint8_t *&p)
{
    const uint8_t first = *p++;
    if (first < 0x80)
        return first;
    // Two bytes: the complement of the first is the high part.
    const int32_t high = static_cast<uint8_t>(~first);
    const int32_t low = *p++;
    return high * 256 + low;
}
