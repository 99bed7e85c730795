// sound-sync compare on small made-up measurements: a song of 6 s of noise,
// a recording of it as a sink's monitor would hold it, the recording's clock,
// and a log of clock readings, each made to fail one check. Also its command
// line: refused words, and outputs that never replace a file unasked nor stay
// behind after a failure.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A path as one word for the shell, whatever characters it holds (the
// build may live in a folder whose name has spaces).
std::string quoted(const std::string &path) {
  std::string q = "'";
  for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

constexpr int rate = 44100;
constexpr int songFrames = 6 * rate;
constexpr int lead = rate / 10;  // the song's first 0.1 s is silent
constexpr double base = 1000;     // when the recording's frame 0 was captured (s)
constexpr int pad = rate / 2;     // the recording's silence before the song
const float tps = 34.133335f;

using Frames = std::vector<int16_t>;  // interleaved stereo

Frames song() {
  Frames s(2 * songFrames, 0);
  uint32_t x = 12345;
  for (int i = 2 * lead; i < 2 * songFrames; i++) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<int16_t>(static_cast<int32_t>(x >> 16) - 32768);
  }
  return s;
}

// A reading of the clock at song frame `frame`, heard `late` seconds after
// the middle of a read that took `bracket` seconds, presented `draw` after
// the read.
struct Reading {
  int frame;
  double late, bracket, draw;
};

struct Outcome {
  int status;
  std::string out, err;
};

class Compare : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    char name[] = "/tmp/sound-sync-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { fs::remove_all(dir); }

  void write_song(const Frames &s) {
    std::ofstream f(dir / "song.wav", std::ios::binary);
    const uint32_t bytes = static_cast<uint32_t>(2 * s.size());
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char *>(&v), 2); };
    f.write("RIFF", 4);
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(4 * rate);
    u16(4);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    f.write(reinterpret_cast<const char *>(s.data()), static_cast<std::streamsize>(bytes));
  }
  // The recording: `pad` frames of silence, then `sound`; its clock as
  // reports every 50 ms; `shift` is where the song's frame 0 is recorded.
  void write_recording(const Frames &sound) {
    Frames rec(2 * pad, 0);
    rec.insert(rec.end(), sound.begin(), sound.end());
    std::ofstream(dir / "sound.raw", std::ios::binary)
        .write(reinterpret_cast<const char *>(rec.data()), static_cast<std::streamsize>(2 * rec.size()));
    std::ofstream clock(dir / "sound.clock");
    char line[96];
    for (size_t n = 0; n < rec.size() / 2; n += rate / 20) {
      std::snprintf(line, sizeof line, "%.6f %.3f %.6f\n", base + static_cast<double>(n) / rate, static_cast<double>(n),
                    0.0002);
      clock << line;
    }
  }
  void write_readings(const std::vector<Reading> &readings, int shift = pad) {
    std::ofstream log(dir / "frames.log");
    char line[128];
    for (const Reading &r : readings) {
      const double heard = base + static_cast<double>(r.frame + shift) / rate;
      const double middle = heard - r.late;
      const double music = static_cast<double>(4.0 * r.frame + 8192) / 5164 / static_cast<double>(tps);
      std::snprintf(line, sizeof line, "%.6f %.6f %.6f %.7f\n", middle - r.bracket / 2, middle + r.bracket / 2,
                    middle + r.bracket / 2 + r.draw, music);
      log << line;
    }
  }
  Outcome run(const std::string &args) {
    const std::string out = (dir / "out").string(), err = (dir / "err").string();
    const std::string command = quoted(SOUND_SYNC) + " " + args + " >" + quoted(out) + " 2>" + quoted(err);
    const int raw = std::system(command.c_str());
    Outcome r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, "", ""};
    std::stringstream o, e;
    o << std::ifstream(out).rdbuf();
    e << std::ifstream(err).rdbuf();
    r.out = o.str();
    r.err = e.str();
    return r;
  }
  Outcome compare(const std::string &options) {
    return run("compare " + quoted((dir / "song.wav").string()) + " " + quoted((dir / "sound.raw").string()) + " " +
               quoted((dir / "sound.clock").string()) + " " + quoted((dir / "frames.log").string()) +
               " --min-seconds 4 " + options);
  }
};

// Readings in step: every 1/6 s from 1.17 s of the song, heard 2 ms after
// the read, read within 1 ms, presented 30 ms later.
std::vector<Reading> in_step(int count) {
  std::vector<Reading> r;
  for (int i = 0; i < count; i++) r.push_back({rate + rate / 6 * (i + 1), 0.002, 0.001, 0.030});
  return r;
}

Frames slice(const Frames &s, int from, int to) { return Frames(s.begin() + 2 * from, s.begin() + 2 * to); }

TEST_F(Compare, Verdicts) {
  const Frames s = song();
  write_song(s);
  write_recording(slice(s, 0, 5 * rate));
  struct Case {
    const char *what;
    std::function<std::vector<Reading>()> readings;
    const char *options;
    int status;
    const char *says;
  } cases[] = {
      {"readings in step", [] { return in_step(20); }, "--min-frames 20", 0, "over 20 readings"},
      {"too few readings", [] { return in_step(19); }, "--min-frames 20", 1, "19 clock readings"},
      {"a reading 21 ms off, read within 3 ms", [] {
         auto r = in_step(20);
         r[7].late = 0.021;
         r[7].bracket = 0.003;
         return r;
       }, "--min-frames 20", 1, "a clock reading is 21.0 ms off"},
      {"a reading 25 ms early", [] {
         auto r = in_step(20);
         r[3].late = -0.025;
         return r;
       }, "--min-frames 20", 1, "a clock reading is 25.0 ms off"},
      // Readings 100 ms off, each read over 200 ms: left out, not excused.
      {"slow reads", [] {
         auto r = in_step(20);
         for (auto &x : r) x = {x.frame, 0.1, 0.2, 0.03};
         return r;
       }, "--min-frames 20", 1, "0 clock readings"},
      {"a slow read beside enough quick ones", [] {
         auto r = in_step(20);
         r.push_back({3 * rate, 0.004, 0.05, 0.03});
         return r;
       }, "--min-frames 20", 0, "1 slower ones left out"},
      // A frame whose read was slow (and is left out of the clock's
      // figures) but whose picture came 60 ms before its sound.
      {"a picture ahead of the sound", [] {
         auto r = in_step(20);
         r.push_back({3 * rate, 0.2, 0.2, 0.04});
         return r;
       }, "--min-frames 20", 1, "a frame showed music 60.0 ms before its sound was heard"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    write_readings(c.readings());
    const Outcome r = compare(c.options);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("equals the song, sample for sample, for 4.90 s from its first sound"), std::string::npos)
        << r.out;
  }
}

TEST_F(Compare, Sound) {
  const Frames s = song();
  write_song(s);
  // What a sink that rewound at the stream's start leaves in its monitor:
  // the song's first 0.3 s, then the song again from 0.15 s, as rendered
  // anew after the rewind.
  Frames rewound = slice(s, 0, rate * 3 / 10);
  Frames again = slice(s, rate * 15 / 100, 5 * rate);
  rewound.insert(rewound.end(), again.begin(), again.end());
  // A hole: 100 frames of silence at 3 s.
  Frames hole = slice(s, 0, 3 * rate);
  hole.insert(hole.end(), 200, 0);
  Frames rest = slice(s, 3 * rate, 5 * rate);
  hole.insert(hole.end(), rest.begin(), rest.end());
  struct Case {
    const char *what;
    Frames sound;
    int shift;  // where the song's frame 0 would be recorded, had it been whole
    const char *options;
    int status;
    const char *says;
  } cases[] = {
      {"rewound, whole from the first sound asked", rewound, pad + rate * 15 / 100, "--whole-from 0", 1,
       "differs from the song at 0.1500 s"},
      {"rewound, whole from 1 s asked", rewound, pad + rate * 15 / 100, "--whole-from 1", 0,
       "for 4.85 s from 0.150 s of the song (before that the monitor also holds sound the sink replaced)"},
      {"a hole", hole, pad + 100, "--whole-from 1", 1, "differs from the song at 3.0000 s of the song (frame 132299): 100 frames of silence there"},
      {"too short", slice(s, 0, 3 * rate), pad, "", 1, "holds 2.90 s of the song, not 4"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    write_recording(c.sound);
    write_readings(in_step(10), c.shift);
    const Outcome r = compare(std::string(c.options) + " --min-frames 10");
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

// Refused command lines: status 2, one line on stderr, nothing written.
TEST_F(Compare, Refused) {
  const std::string d = dir.string();
  const char *lines[] = {
      "",
      "compare a b c",
      "record src",
      "compare a b c d --min-frames abc",
      "compare a b c d --min-seconds -1",
      "compare a b c d --bracket 0",
      "compare a b c d 20",
      "record src x.raw x.clock --seconds abc",
      "record src x.raw x.clock --seconds 0",
      "record '' x.raw x.clock",
      "play a b",
  };
  for (const char *line : lines) {
    SCOPED_TRACE(line);
    const std::string cd = "cd " + quoted(d) + " && ";
    const std::string out = d + "/o", err = d + "/e";
    const int raw = std::system((cd + quoted(SOUND_SYNC) + " " + line + " >" + quoted(out) + " 2>" + quoted(err)).c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 2);
    std::ifstream e(err);
    std::string first, second;
    std::getline(e, first);
    EXPECT_EQ(first.rfind("sound-sync: ", 0), 0u) << first;
    EXPECT_FALSE(std::getline(e, second)) << second;
    for (const auto &entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "o" || name == "e" || name == "out" || name == "err") << name;
    }
  }
}

}  // namespace
