// synth-hash: the song as one build of the synthesizer renders it.
//
//   synth-hash [--simd S] [--force] [PCM]
//                          renders the whole song with the fast render, as
//                          the show does, prints the 64-bit FNV-1a hash of
//                          the played part of MusBuf and, with PCM, also
//                          writes that part there (beside its name first,
//                          moved into place when complete; an existing file
//                          is replaced only with --force); --simd
//                          sse2|avx2|avx512 asks for that instruction set in
//                          place of the widest the processor has (a set the
//                          processor or the build lacks falls back to the
//                          best below it), so that the sets can be timed
//                          process by process; the set and the thread count
//                          used go to stderr. Exits 0 when done, 1 when the
//                          PCM cannot be written, 2 for arguments refused
//   synth-hash --compare A B
//                          compares two such dumps sample by sample: prints
//                          the count of differing samples, the largest
//                          difference and the first differing sample; exits
//                          0 when they are equal, 1 when they differ, 2 when
//                          a dump cannot be read or the arguments are refused
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "fastsynth.h"
#include "outfile.h"

namespace {

int render(simdset simd, const std::string &path, bool force)
{
    // The output is claimed before the render, so that a name that is taken
    // or a place that cannot be written fails at once.
    OutputFile out;
    if (!path.empty() && !output_claim(&out, path.c_str(), force))
        return 1;
    fillrand();
    fastopts opts;
    opts.simd = simd;
    faststages used;
    synthfast(&base, musframes, opts, &used);
    std::fprintf(stderr, "rendered with %s on %d threads\n", simdname(used.simd), used.threads);
    const uint64_t hash = bytehash(MusBuf, musbytes);
    std::printf("MusBuf hash (FNV-1a 64, %d bytes): %016" PRIx64 "\n", musbytes, hash);
    if (path.empty())
        return 0;
    return output_write(&out, MusBuf, sizeof MusBuf[0] * size_t(mussamples)) && output_finish(&out) ? 0 : 1;
}

// The played part of MusBuf from a dump, into `to`; false when the file
// cannot be read or is not exactly that long.
bool load(const char *path, int16_t *to)
{
    std::FILE *in = std::fopen(path, "rb");
    if (!in)
        return false;
    const bool whole = std::fread(to, sizeof to[0], mussamples, in) == size_t(mussamples) &&
                       std::fgetc(in) == EOF;
    std::fclose(in);
    return whole;
}

int compare(const char *a, const char *b)
{
    // MusBuf holds one dump, the render's other large area the other.
    static_assert(sizeof mixbuf >= sizeof(int16_t) * mussamples);
    int16_t *other = reinterpret_cast<int16_t *>(mixbuf);
    if (!load(a, MusBuf) || !load(b, other)) {
        std::fprintf(stderr, "synth-hash: %s and %s must both hold %d samples\n", a, b, mussamples);
        return 2;
    }
    int64_t differing = 0;
    int32_t largest = 0, first = -1;
    for (int32_t i = 0; i < mussamples; ++i) {
        const int32_t d = std::abs(int32_t{MusBuf[i]} - int32_t{other[i]});
        if (d == 0)
            continue;
        if (first < 0)
            first = i;
        ++differing;
        largest = d > largest ? d : largest;
    }
    std::printf("differing samples: %" PRId64 " of %d, largest difference %d", differing, mussamples, largest);
    if (first >= 0)
        std::printf(", first at sample %d (frame %d, %s)", first, first / 2, first % 2 ? "right" : "left");
    std::printf("\n");
    return differing ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    output_setup("synth-hash");
    CLI::App app{"Renders the song with the fast render, prints the hash of MusBuf and writes it as raw PCM; "
                 "or compares two such dumps.\n"
                 "Exit status: 0 done (or equal), 1 the PCM not written (or the dumps differ), "
                 "2 arguments refused (or a dump unreadable).",
                 "synth-hash"};
    cli_setup(app);
    std::string simd, pcm;
    std::vector<std::string> dumps;
    bool force = false;
    std::vector<std::string> names;
    for (const simdset s : {simdset::sse2, simdset::avx2, simdset::avx512})
        names.push_back(simdname(s));
    CLI::Option *compareOption = app.add_option("--compare", dumps, "compare two dumps sample by sample")
                                     ->type_name("A B")
                                     ->expected(2)
                                     ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                                     ->check(cli_nonempty());
    app.add_option("--simd", simd,
                   "vector instructions of the render, the widest the processor has when not given; "
                   "one it lacks falls back to the best below it")
        ->check(CLI::IsMember(names))
        ->excludes(compareOption);
    app.add_flag("--force", force, "replace an existing PCM file")->excludes(compareOption);
    app.add_option("PCM", pcm, "write the played part of MusBuf there, 16-bit stereo samples")
        ->check(cli_nonempty())
        ->excludes(compareOption);
    if (const int status = cli_parse(app, argc, argv); status >= 0)
        return status;
    if (!dumps.empty() && dumps.size() != 2)
        return cli_refuse("synth-hash", "--compare takes two dumps, not ", std::to_string(dumps.size()));
    if (!dumps.empty())
        return compare(dumps[0].c_str(), dumps[1].c_str());
    simdset set = simdset::best;
    for (const simdset s : {simdset::sse2, simdset::avx2, simdset::avx512})
        if (simd == simdname(s))
            set = s;
    return render(set, pcm, force);
}
