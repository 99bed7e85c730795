// The release's own LZMA decoder against the LZMA library's encoder: every
// kind of content and every property the packer may choose decodes to what
// was encoded; cut or damaged streams are refused or stay inside the output.
#include <lzma.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lzmadec.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes encode(const bytes &in, uint32_t lc, uint32_t lp, uint32_t pb)
{
    lzma_options_lzma o;
    lzma_lzma_preset(&o, 9 | LZMA_PRESET_EXTREME);
    o.lc = lc;
    o.lp = lp;
    o.pb = pb;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    bytes out(in.size() * 2 + 4096);
    size_t n = 0;
    EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, in.data(), in.size(), out.data(), &n, out.size()), LZMA_OK);
    out.resize(n);
    return out;
}

bool decode(const bytes &in, bytes &out, uint32_t lc, uint32_t lp, uint32_t pb)
{
    std::vector<uint16_t> probs(lzma_probcount(lc, lp));
    return lzma_decode(in.data(), uint32_t(in.size()), out.data(), uint32_t(out.size()), lc, lp, pb, probs.data());
}

// Contents that take the coder down each of its paths.
bytes content(const std::string &kind)
{
    std::mt19937 rng(7);
    bytes b;
    if (kind == "noise") {  // literals only
        for (int i = 0; i < 70000; ++i)
            b.push_back(uint8_t(rng()));
    } else if (kind == "zeros") {  // the longest matches, again and again
        b.assign(300000, 0);
    } else if (kind == "text") {  // matches at many distances, repeated distances
        const char *words[] = {"uniform ", "float ", "vec3 ", "return ", "march(", "0.5*", "sky ", "\n"};
        for (int i = 0; i < 60000; ++i)
            for (const char *c = words[rng() % 8]; *c; ++c)
                b.push_back(uint8_t(*c));
    } else {  // records with small changes: matched literals and short repeats
        for (int i = 0; i < 20000; ++i) {
            const uint32_t v = i * 2654435761u;
            const uint8_t rec[] = {0x8b, 0x45, uint8_t(i), 0xe8, uint8_t(v), uint8_t(v >> 8), 0, 0, 0x90, uint8_t(rng() % 3)};
            b.insert(b.end(), rec, rec + sizeof rec);
        }
    }
    return b;
}

TEST(LzmaDecode, RestoresWhatTheLibraryEncodedForEveryContentAndProperty)
{
    struct props { uint32_t lc, lp, pb; };
    const props table[] = {{0, 0, 0}, {1, 0, 0}, {3, 0, 2}, {4, 0, 1}, {0, 2, 2}, {2, 1, 0}, {0, 4, 4}};
    for (const char *kind : {"noise", "zeros", "text", "records"}) {
        const bytes in = content(kind);
        for (const props &p : table) {
            SCOPED_TRACE(std::string(kind) + " lc " + std::to_string(p.lc) + " lp " + std::to_string(p.lp) +
                         " pb " + std::to_string(p.pb));
            const bytes packed = encode(in, p.lc, p.lp, p.pb);
            bytes out(in.size());
            ASSERT_TRUE(decode(packed, out, p.lc, p.lp, p.pb));
            EXPECT_TRUE(out == in);
        }
    }
}

TEST(LzmaDecode, StopsAtTheLengthAsked)
{
    const bytes in = content("text");
    const bytes packed = encode(in, 3, 0, 2);
    bytes prefix(12345);
    ASSERT_TRUE(decode(packed, prefix, 3, 0, 2));
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), in.begin()));
    bytes none;
    EXPECT_TRUE(decode(packed, none, 3, 0, 2));
}

TEST(LzmaDecode, RefusesCutStreamsAndLongerOutputs)
{
    const bytes in = content("records");
    const bytes packed = encode(in, 3, 0, 2);
    for (size_t keep : {size_t(0), size_t(3), packed.size() / 2, packed.size() - 8}) {
        SCOPED_TRACE(keep);
        bytes out(in.size());
        EXPECT_FALSE(decode(bytes(packed.begin(), packed.begin() + keep), out, 3, 0, 2));
    }
    // More output than the stream holds: its end marker comes first.
    bytes longer(in.size() + 100);
    EXPECT_FALSE(decode(packed, longer, 3, 0, 2));
}

// Properties outside the format's are refused before anything is read or
// written, whatever the stream and the length asked: the counters are sized
// for the largest valid properties a caller of this test's kind would use,
// and the address sanitizer watches them.
TEST(LzmaDecode, RefusesPropertiesOutsideTheFormat)
{
    struct props { uint32_t lc, lp, pb; };
    const props table[] = {{9, 0, 0}, {15, 0, 2}, {0, 5, 0}, {3, 0, 5}, {3, 0, 31}, {3, 0, 0x100000}, {40, 40, 40}};
    const bytes in = content("records");
    const bytes packed = encode(in, 3, 0, 2);
    for (const props &p : table) {
        SCOPED_TRACE("lc " + std::to_string(p.lc) + " lp " + std::to_string(p.lp) + " pb " + std::to_string(p.pb));
        std::vector<uint16_t> probs(lzma_probcount(4, 0), 7);
        for (size_t length : {size_t(0), size_t(1000), in.size()}) {
            bytes out(length, 0xa5);
            EXPECT_FALSE(lzma_decode(packed.data(), uint32_t(packed.size()), out.data(), uint32_t(out.size()), p.lc,
                                     p.lp, p.pb, probs.data()));
            EXPECT_EQ(std::count(out.begin(), out.end(), 0xa5), std::ptrdiff_t(length));
        }
        EXPECT_EQ(std::count(probs.begin(), probs.end(), 7), std::ptrdiff_t(probs.size()));
    }
}

// Damaged streams must never read or write outside the buffers (this test
// runs with the address sanitizer); whether they decode is theirs to say.
TEST(LzmaDecode, StaysInsideItsBuffersOnDamagedStreams)
{
    const bytes in = content("text");
    const bytes packed = encode(in, 3, 0, 2);
    std::mt19937 rng(11);
    int refused = 0;
    for (int i = 0; i < 200; ++i) {
        bytes damaged = packed;
        damaged[1 + rng() % (damaged.size() - 1)] ^= uint8_t(1 + rng() % 255);
        bytes out(in.size());
        refused += !decode(damaged, out, 3, 0, 2);
    }
    EXPECT_GT(refused, 0);
}

} // namespace
