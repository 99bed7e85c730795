// The record by which the packer (tools/pack) tells the start-up code of the
// packed Windows executable (unpack_win32.cpp) what to restore. The packer
// finds it in the start-up code's data by its two tag words and fills it in.
// Every address is a full 32-bit address in the running process. The
// record is sealed with a check of its own fields, which the start-up code
// verifies before it uses any of them, and holds a check of what the
// stream decodes to, verified before anything decoded is used.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t packtag0 = 0x6b636170;  // "pack"
constexpr uint32_t packtag1 = 0x64726372;  // "rcrd"
constexpr uint32_t packmaxlc = 4, packmaxlp = 0;  // the largest properties the packer tries
constexpr uint32_t packmaxpieces = 16;

// A check of bytes (32-bit FNV-1a) for the record's seal and the decoded
// stream: any change of one byte changes it.
inline uint32_t packcheck(const uint8_t *b, uint32_t n)
{
    uint32_t h = 2166136261u;
    while (n--)
        h = (h ^ *b++) * 16777619u;
    return h;
}

struct packpiece {
    uint32_t address, size;
};

struct packrecord {
    uint32_t tag[2];
    uint32_t sealed;    // packcheck of the record from `check` to its end
    uint32_t check;     // packcheck of what the stream decodes to
    uint32_t data;      // the compressed stream
    uint32_t size;      // its length
    uint32_t unpacked;  // the length of what it decodes to: the pieces, one after another
    uint32_t props;     // lc | lp << 4 | pb << 8
    uint32_t base;      // where the show's headers go: the base of its addresses
    uint32_t imports;   // its import descriptors
    uint32_t entry;     // its entry point
    uint32_t pieces;
    packpiece piece[packmaxpieces];
};

// Where the sealed part of a record starts, and its length.
constexpr uint32_t packsealedfrom = offsetof(packrecord, check);
constexpr uint32_t packsealedsize = sizeof(packrecord) - packsealedfrom;
