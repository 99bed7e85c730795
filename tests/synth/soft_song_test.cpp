// The whole song with the software extended format (xreal.h), natively: the
// synthesizer built a second time with INTRO_SOFT_EXTENDED, as a target whose
// long double is not the x87's format builds it. Both renders must give the
// stored song, byte for byte.
#include <gtest/gtest.h>

#include "fastsynth.h"
#include "songhash.h"

static_assert(!XREAL_IS_LONG_DOUBLE, "this test is for the software format");

TEST(SoftExtendedSong, FastRender)
{
    synthreset();
    synthfast(&base, musframes, fastopts{}, nullptr);
    EXPECT_EQ(hex(bytehash(MusBuf, musbytes)), hex(storedhash()));
}

TEST(SoftExtendedSong, StraightRender)
{
    synthreset();
    synthstraight();
    EXPECT_EQ(hex(bytehash(MusBuf, musbytes)), hex(storedhash()));
}
