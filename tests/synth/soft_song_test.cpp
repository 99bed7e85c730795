// The whole song with the software extended format (xreal.h), natively: the
// synthesizer built a second time with INTRO_SOFT_EXTENDED, as a target whose
// long double is not the x87's format builds it. Both renders must give the
// stored song, byte for byte.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>

#include "fastsynth.h"

static_assert(!XREAL_IS_LONG_DOUBLE, "this test is for the software format");

namespace {

uint64_t storedhash()
{
    std::ifstream in(SONG_HASH_FILE);
    std::string text;
    in >> text;
    return std::stoull(text, nullptr, 16);
}

std::string hex(uint64_t v)
{
    char s[17];
    std::snprintf(s, sizeof s, "%016" PRIx64, v);
    return s;
}

}  // namespace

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
