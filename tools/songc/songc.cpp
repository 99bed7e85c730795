// songc: compiles the song's score into the event streams of synth/data.
//
//   songc [--check] [--hash] SCORE DATADIR
//
// Reads SCORE, prints each track's figures and writes DATADIR/notelen.inc
// and DATADIR/notesamp.inc. With --hash it also renders the song from the
// new streams and writes the hash of the finished PCM to DATADIR/song.hash.
// With --check it writes nothing and fails when a file differs from what it
// would write. The files that change appear together once all are written,
// and none of them changes when one cannot be written.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "cli.h"
#include "outfile.h"
#include "score.h"
#include "songdata.h"

namespace {

bool readfile(const std::string &path, std::string &text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return !in.bad();
}

// One output file: written beside its name when it differs from what is
// there; all of them are moved into place together at the end.
struct output {
    std::string path, text;
    OutputFile file;
};

// Compares one output with the file there, or, when it differs and this is
// not a check, writes it beside its name. Returns 0 when done or the same,
// 1 otherwise (with a message). The files are the project's generated
// sources, which songc exists to regenerate: they are replaced without
// asking.
int prepare(output *o, bool check, const char *score)
{
    std::string old;
    if (readfile(o->path, old) && old == o->text)
        return 0;
    if (check) {
        std::fprintf(stderr, "songc: %s is out of date with %s; run songc to regenerate it\n", o->path.c_str(), score);
        return 1;
    }
    return output_claim(&o->file, o->path.c_str(), 1) && output_write(&o->file, o->text.data(), o->text.size()) ? 0 : 1;
}

void printfigures(const std::vector<score::track> &tracks, const score::streams &s)
{
    std::printf("%-12s inst track events notes  first   last    end long\n", "part");
    int32_t events = 0, notes = 0, longlengths = 0, longest = 0;
    for (const score::track &t : tracks) {
        const score::figures f = score::measure(t);
        std::printf("%-12s %4d %5d %6d %5d %6lld %6lld %6lld %4d\n", t.name.c_str(), t.instrument, t.index, f.events,
                    f.notes, static_cast<long long>(f.first), static_cast<long long>(f.last),
                    static_cast<long long>(f.end), f.longlengths);
        events += f.events;
        notes += f.notes;
        longlengths += f.longlengths;
        longest = f.longest > longest ? f.longest : longest;
    }
    std::printf("total: %d events, %d notes, notelen %zu bytes (%d two-byte lengths, longest %d ticks), "
                "notesamp %zu bytes\n",
                events, notes, s.lengths.size(), longlengths, longest, s.values.size());
}

}  // namespace

int main(int argc, char **argv)
{
    output_setup("songc");
    bool check = false, hash = false;
    std::string scorefile, dir;
    CLI::App app{"Compiles the song's score into the event streams DATADIR/notelen.inc and DATADIR/notesamp.inc, "
                 "and prints each track's figures.",
                 "songc"};
    cli_setup(app);
    app.add_flag("--check", check, "write nothing; fail when a file differs from what would be written");
    app.add_flag("--hash", hash, "also render the song from the new streams and write its hash to DATADIR/song.hash");
    app.add_option("SCORE", scorefile, "the score, synth/score/song.score")->required();
    app.add_option("DATADIR", dir, "the folder of the streams, synth/data")->required();
    if (const int status = cli_parse(app, argc, argv); status >= 0)
        return status;
    const char *scorepath = scorefile.c_str();

    std::string text;
    if (!readfile(scorepath, text)) {
        std::fprintf(stderr, "songc: cannot read %s\n", scorepath);
        return 1;
    }
    const score::result r = score::compile(text, score::storedlayout());
    if (!r.error.empty()) {
        std::fprintf(stderr, "songc: %s:%s\n", scorepath, r.error.c_str());
        return 1;
    }
    const score::streams s = score::encode(r.tracks);
    if (!check)
        printfigures(r.tracks, s);

    // The streams and their hash appear together, or none of them changes.
    // The streams are written beside their names before the render, so
    // that a place that cannot be written fails at once.
    output outputs[3];
    outputs[0].path = dir + "/notelen.inc";
    outputs[0].text = score::lengthsource(r.tracks);
    outputs[1].path = dir + "/notesamp.inc";
    outputs[1].text = score::valuesource(r.tracks);
    int failed = 0;
    OutputFile *changed[3];
    int changes = 0;
    for (int i = 0; i < 3; i++) {
        if (i == 2) {
            if (!hash)
                break;
            score::rendersong(s);
            const std::string h = score::musbufhash();
            std::printf("MusBuf hash %s\n", h.c_str());
            outputs[2].path = dir + "/song.hash";
            outputs[2].text = h + "\n";
        }
        if (prepare(&outputs[i], check, scorepath) != 0) {
            failed = 1;
            if (!check)
                return 1;
        } else if (!outputs[i].file.temp.empty()) {
            changed[changes++] = &outputs[i].file;
        }
    }
    if (changes && !output_finish_all(changed, changes))
        return 1;
    return failed;
}
