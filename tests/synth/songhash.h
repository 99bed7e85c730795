// The stored song's hash (synth/data/song.hash, given to the test program
// as SONG_HASH_FILE) and hashes as the file writes them.
#pragma once
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>

inline uint64_t storedhash()
{
    std::ifstream in(SONG_HASH_FILE);
    std::string text;
    in >> text;
    return std::stoull(text, nullptr, 16);
}

inline std::string hex(uint64_t v)
{
    char s[17];
    std::snprintf(s, sizeof s, "%016" PRIx64, v);
    return s;
}
