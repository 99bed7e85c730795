// damage INTRO DIR [FLIPS]: damaged copies of the packed release, for the
// test that each of them refuses to run (wine_damage.sh). Writes into DIR
// one copy per damage and prints one line per copy, "NAME WHAT":
//   - each field of the packer's record that the start-up code uses, set to
//     values that point outside the image, past the decoder's counters or
//     past the pieces, or that disagree with the stream; some of them with
//     the record sealed again;
//   - FLIPS (24 unless given) copies with one bit of the compressed stream
//     flipped, spread evenly over the stream, each at another bit of its
//     byte.
// Exits 1 with one line on standard error when INTRO holds no record or
// its stream does not lie in its sections.
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "unpack.h"

namespace {

using bytes = std::vector<uint8_t>;

[[noreturn]] void fail(const std::string &why)
{
    std::fprintf(stderr, "damage: %s\n", why.c_str());
    std::exit(1);
}

uint32_t get32(const bytes &b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, &b.at(at + 3) - 3, 4);
    return v;
}

void put32(bytes &b, size_t at, uint32_t v) { std::memcpy(&b.at(at + 3) - 3, &v, 4); }

bytes load(const char *path)
{
    bytes b;
    std::FILE *f = std::fopen(path, "rb");
    if (!f)
        fail(std::string("cannot read ") + path);
    int c;
    while ((c = std::fgetc(f)) != EOF)
        b.push_back(uint8_t(c));
    std::fclose(f);
    return b;
}

void save(const std::string &path, const bytes &b)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0 ||
        chmod(path.c_str(), 0755) != 0)
        fail("cannot write " + path);
}

// Where the bytes at a run-time address lie in the file.
size_t file_offset(const bytes &b, uint32_t address)
{
    const uint32_t pe = get32(b, 0x3c), opt = pe + 24;
    const uint32_t base = get32(b, opt + 28);
    const uint32_t count = get32(b, pe + 4) >> 16;
    const uint32_t table = opt + (get32(b, pe + 20) & 0xffff);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = table + 40 * i;
        const uint32_t rva = get32(b, at + 12), rawsize = get32(b, at + 16), rawoffset = get32(b, at + 20);
        if (address - base >= rva && address - base < rva + rawsize)
            return rawoffset + (address - base - rva);
    }
    fail("address " + std::to_string(address) + " lies in no section's contents");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: damage INTRO DIR [FLIPS]\n");
        return 2;
    }
    const bytes intro = load(argv[1]);
    const std::string dir = argv[2];
    const int flips = argc == 4 ? std::atoi(argv[3]) : 24;

    size_t at = 0;
    while (at + sizeof(packrecord) <= intro.size() &&
           !(get32(intro, at) == packtag0 && get32(intro, at + 4) == packtag1))
        at += 4;
    if (at + sizeof(packrecord) > intro.size())
        fail(std::string(argv[1]) + " holds no record");
    packrecord r;
    std::memcpy(&r, &intro[at], sizeof r);
    const uint32_t image = get32(intro, get32(intro, 0x3c) + 24 + 28);
    const uint32_t last = r.pieces - 1;

    // Each field, by its offset in the record, and the values it gets; the
    // record's seal is left as it was, so the start-up code must find every
    // one of them by the seal. Some are sealed again, as a faulty packer
    // would, to reach the guards behind the seal: the decoder's properties,
    // the room for pieces, the check of what the stream decodes to.
    struct change {
        const char *name;
        size_t field;
        uint32_t value;
        bool reseal;
    };
    const auto piece = [](uint32_t i, bool size) {
        return offsetof(packrecord, piece) + i * sizeof(packpiece) + (size ? offsetof(packpiece, size) : 0);
    };
    const uint32_t far = 0x40000000u;  // past the image and its show, which end below 0x20000000
    const change changes[] = {
        {"sealed", offsetof(packrecord, sealed), r.sealed ^ 0x00000100u, false},
        {"check", offsetof(packrecord, check), r.check ^ 0x00010000u, false},
        {"check-resealed", offsetof(packrecord, check), r.check ^ 0x00010000u, true},
        {"lc-past-the-counters", offsetof(packrecord, props), (r.props & ~15u) | (packmaxlc + 1), false},
        {"lc-past-the-counters-resealed", offsetof(packrecord, props), (r.props & ~15u) | (packmaxlc + 1), true},
        {"lc-past-the-format-resealed", offsetof(packrecord, props), (r.props & ~15u) | 9, true},
        {"lp", offsetof(packrecord, props), r.props | 1u << 4, false},
        {"lp-resealed", offsetof(packrecord, props), r.props | 1u << 4, true},
        {"pb-past-the-format", offsetof(packrecord, props), (r.props & 0xff) | 5u << 8, false},
        {"pb-past-the-format-resealed", offsetof(packrecord, props), (r.props & 0xff) | 5u << 8, true},
        {"props-high-bits-resealed", offsetof(packrecord, props), r.props | 0x80000000u, true},
        {"data-null", offsetof(packrecord, data), 0, false},
        {"data-below-the-image", offsetof(packrecord, data), image - 0x1000, false},
        {"data-far-away", offsetof(packrecord, data), r.data + far, false},
        {"data-at-the-show", offsetof(packrecord, data), r.base, false},
        {"size-zero", offsetof(packrecord, size), 0, false},
        {"size-far-past-the-stream", offsetof(packrecord, size), r.size + far, false},
        {"size-wrapping", offsetof(packrecord, size), 0xfffffff0u, false},
        {"unpacked-one-more", offsetof(packrecord, unpacked), r.unpacked + 1, false},
        {"unpacked-one-less", offsetof(packrecord, unpacked), r.unpacked - 1, false},
        {"unpacked-huge", offsetof(packrecord, unpacked), 0xffffff00u, false},
        {"base-null", offsetof(packrecord, base), 0, false},
        {"base-far-away", offsetof(packrecord, base), r.base + far, false},
        {"imports-null", offsetof(packrecord, imports), 0, false},
        {"imports-far-away", offsetof(packrecord, imports), r.imports + far, false},
        {"entry-null", offsetof(packrecord, entry), 0, false},
        {"entry-one-more", offsetof(packrecord, entry), r.entry + 1, false},
        {"entry-far-away", offsetof(packrecord, entry), r.entry + far, false},
        {"pieces-none", offsetof(packrecord, pieces), 0, false},
        {"pieces-one-less", offsetof(packrecord, pieces), r.pieces - 1, false},
        {"pieces-past-the-table", offsetof(packrecord, pieces), packmaxpieces + 1, false},
        {"pieces-past-the-table-resealed", offsetof(packrecord, pieces), packmaxpieces + 1, true},
        {"pieces-huge-resealed", offsetof(packrecord, pieces), 0xffffffffu, true},
        {"first-piece-null", piece(0, false), 0, false},
        {"first-piece-below-the-show", piece(0, false), r.base - 0x1000, false},
        {"first-piece-far-away", piece(0, false), r.base + far, false},
        {"first-piece-longer", piece(0, true), r.piece[0].size + 1, false},
        {"last-piece-far-away", piece(last, false), r.piece[last].address + far, false},
        {"last-piece-huge", piece(last, true), 0xfffff000u, false},
    };
    for (const change &c : changes) {
        bytes copy = intro;
        put32(copy, at + c.field, c.value);
        if (c.reseal)
            put32(copy, at + offsetof(packrecord, sealed), packcheck(&copy[at] + packsealedfrom, packsealedsize));
        save(dir + "/" + c.name + ".exe", copy);
        std::printf("%s record field at %zu set to 0x%08x%s\n", c.name, c.field, c.value,
                    c.reseal ? ", the record sealed again" : "");
    }

    const size_t stream = file_offset(intro, r.data);
    if (stream + r.size > intro.size())
        fail("the stream lies past the end of the file");
    for (int i = 0; i < flips; ++i) {
        const uint64_t bit = (uint64_t(2 * i + 1) * r.size * 8) / uint64_t(2 * flips);
        const size_t byte = stream + bit / 8;
        const uint32_t mask = 1u << (i % 8);
        bytes copy = intro;
        copy[byte] ^= uint8_t(mask);
        const std::string name = "flip-" + std::to_string(i);
        save(dir + "/" + name + ".exe", copy);
        std::printf("%s stream byte %zu of %u, bit %d flipped\n", name.c_str(), byte - stream, r.size, i % 8);
    }
    return 0;
}
