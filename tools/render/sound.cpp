/*
 * Writes, reads and measures the song as 44.1 kHz 16-bit stereo PCM, and runs the wav and sound
 * commands. wav_bytes builds a 44-byte header followed by the little-endian samples, and wav_read
 * walks a file's RIFF chunks to its data. sound_report prints sound_measure's peak and a table of
 * sound_bar_rms levels. run_sound claims every output before the song is rendered or loaded and
 * writes each to its temporary name; output_finish_all then moves them into place together, and
 * sox draws the spectrogram.
 */
#include "sound.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "args.h"
#include "commands.h"
#include "prepare.h"
#include "synth.h"

namespace {

constexpr int32_t rate = 44100;
// 128 * 1291 = 165248 stereo frames, about 3.75 s; the report numbers 128 ticks per bar.
constexpr int32_t barframes = 128 * 1291;

void put16(std::vector<uint8_t> &out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t> &out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

void putTag(std::vector<uint8_t> &out, const char *tag) { out.insert(out.end(), tag, tag + 4); }

// The song as the bytes of a WAV file.
std::vector<uint8_t> wav_bytes(const int16_t *samples, int32_t frames) {
  // Four bytes per stereo frame: 44100 frames give 176400 data bytes and a RIFF size of 176436,
  // which counts everything after the first 8 bytes.
  const uint32_t dataBytes = 4u * static_cast<uint32_t>(frames);
  std::vector<uint8_t> bytes;
  bytes.reserve(44 + static_cast<size_t>(dataBytes));
  putTag(bytes, "RIFF");
  put32(bytes, 36 + dataBytes);
  putTag(bytes, "WAVE");
  putTag(bytes, "fmt ");
  put32(bytes, 16);
  put16(bytes, 1);  // PCM
  put16(bytes, 2);  // channels
  put32(bytes, rate);
  put32(bytes, rate * 4);  // bytes per second
  put16(bytes, 4);         // bytes per frame
  put16(bytes, 16);        // bits per sample
  putTag(bytes, "data");
  put32(bytes, dataBytes);
  // Samples interleave left and right; the unsigned cast keeps each two's complement bit pattern.
  for (int64_t i = 0; i < 2 * static_cast<int64_t>(frames); i++) put16(bytes, static_cast<uint16_t>(samples[i]));
  return bytes;
}

// Has sox draw the spectrogram of a WAV file, the named one or else the
// song's bytes from memory, into the claimed picture's temporary file.
// Returns 0 with the reason said.
int draw_spectrogram(const char *wav, const std::vector<uint8_t> &song, OutputFile *png) {
  // Only the rendered song needs a memory file, which sox reads as "/dev/fd/3"; a named WAV is
  // read directly.
  int memory = wav ? -1 : memory_file(song.data(), song.size());
  if (!wav && memory < 0) return failed("cannot hold the song for sox");
  const char *args[] = {"sox", "-t", "wav", wav ? wav : "/dev/fd/3", "-n", "remix", "-", "spectrogram",
                        "-x", "1800", "-y", "513", "-z", "96", "-t", "intro: the song", "-o", png->temp.c_str(),
                        nullptr};
  Child sox;
  int started = child_start(&sox, args, 0, memory);
  // Closed in either case; a started child has its own fd 3.
  if (memory >= 0) close(memory);
  if (!started) return failed("cannot start sox to draw the spectrogram; is it installed?");
  std::string err;
  if (child_finish(&sox, nullptr, &err) != 0) {
    // Only the first line of sox's errors goes into the message.
    std::string reason = err.substr(0, err.find('\n'));
    return failed("sox could not draw the spectrogram: ", png->path + (reason.empty() ? "" : ": " + reason));
  }
  return 1;
}

}  // namespace

int wav_finish(OutputFile *file, const int16_t *samples, int32_t frames) {
  const std::vector<uint8_t> bytes = wav_bytes(samples, frames);
  return output_write(file, bytes.data(), bytes.size()) && output_finish(file);
}

const char *wav_read(const char *path, std::vector<int16_t> &samples) {
  std::FILE *file = std::fopen(path, "rb");
  if (!file) return "cannot open the file";
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  const bool readOk = !std::ferror(file);
  std::fclose(file);
  if (!readOk) return "cannot read the file";
  auto get16 = [&](size_t at) { return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8); };
  auto get32 = [&](size_t at) { return get16(at) | get16(at + 2) << 16; };
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) || std::memcmp(bytes.data() + 8, "WAVE", 4))
    return "not a WAV file";
  bool format = false;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = get32(at + 4);
    const size_t body = at + 8;
    // Written as a difference so a huge size cannot overflow the sum; the loop condition keeps
    // body within the file.
    if (size > bytes.size() - body) return "a WAV chunk runs past the end of the file";
    if (!std::memcmp(bytes.data() + at, "fmt ", 4)) {
      // Needs the 16 bytes holding format 1, 2 channels, 44100 Hz and 16 bits at offset 14.
      if (size < 16 || get16(body) != 1 || get16(body + 2) != 2 || get32(body + 4) != rate || get16(body + 14) != 16)
        return "not 16-bit stereo PCM at 44.1 kHz";
      format = true;
    } else if (!std::memcmp(bytes.data() + at, "data", 4)) {
      if (!format) return "WAV data before its format";
      // Two bytes per sample, so an odd trailing byte is dropped; chunks after data are never
      // looked at.
      samples.resize(size / 2);
      for (size_t i = 0; i < samples.size(); i++) samples[i] = static_cast<int16_t>(get16(body + 2 * i));
      return nullptr;
    }
    // Chunks are padded to even length: a 5-byte chunk's successor starts 6 bytes after its body.
    at = body + size + (size & 1);
  }
  return "no WAV data";
}

sound_figures sound_measure(const int16_t *samples, int32_t frames) {
  // Bars round up: 165249 frames make 2 bars, the second one frame long.
  sound_figures f = {0, 0, (frames + barframes - 1) / barframes};
  for (int64_t i = 0; i < 2 * static_cast<int64_t>(frames); i++) {
    const int32_t v = std::abs(static_cast<int32_t>(samples[i]));
    if (v > f.peak) f.peak = v;
    // Counts samples at 32767 or beyond in magnitude, so -32768 counts as well.
    f.clipped += v >= 32767;
  }
  return f;
}

double sound_bar_rms(const int16_t *samples, int32_t frames, int32_t bar) {
  const int64_t from = static_cast<int64_t>(bar) * barframes;
  // The last bar is cut at the song's end; a bar wholly past it reports 0.
  const int64_t to = from + barframes < frames ? from + barframes : frames;
  if (to <= from) return 0;
  double sum = 0;
  for (int64_t i = 2 * from; i < 2 * to; i++) sum += static_cast<double>(samples[i]) * samples[i];
  // Mean square over both channels' samples, scaled so a constant 32767 gives 1, that is 0 dBFS.
  return std::sqrt(sum / static_cast<double>(2 * (to - from))) / 32767.0;
}

void sound_report(std::FILE *out, const int16_t *samples, int32_t frames) {
  const sound_figures f = sound_measure(samples, frames);
  // A silent song has peak 0 and prints -inf dBFS instead of a logarithm of zero.
  std::fprintf(out, "frames %d (%.2f s), peak %d (%.2f dBFS), samples at +-32767: %lld\n", frames,
               static_cast<double>(frames) / rate, f.peak, f.peak ? 20 * std::log10(f.peak / 32767.0) : -INFINITY,
               static_cast<long long>(f.clipped));
  std::fprintf(out, "bar  ticks        seconds        RMS dBFS\n");
  for (int32_t b = 0; b < f.bars; b++) {
    const double rms = sound_bar_rms(samples, frames, b);
    const double start = static_cast<double>(b) * barframes / rate;
    const double end = std::fmin(static_cast<double>(b + 1) * barframes, frames) / rate;
    std::fprintf(out, "%3d  %4d-%-4d  %6.2f-%-6.2f  %7.1f  ", b, 128 * b, 128 * b + 127, start, end,
                 rms > 0 ? 20 * std::log10(rms) : -INFINITY);
    // A bar of up to 60 marks, one per dB above -60 dBFS.
    const int marks = rms > 0 ? static_cast<int>(60 + 20 * std::log10(rms)) : 0;
    // An RMS of 0.1 is -20 dBFS and 40 marks; below -60 dBFS marks is negative and none print.
    for (int i = 0; i < marks; i++) std::fputc('#', out);
    std::fputc('\n', out);
  }
}

namespace {

int run_wav(const std::string &out, bool force) {
  // The file is claimed before the long render, so that a place that cannot
  // be written fails at once.
  OutputFile file;
  if (!output_claim(&file, out.c_str(), force)) return 1;
  render_song();
  // render_song fills MusBuf and musframes, which are written as they stand.
  return wav_finish(&file, MusBuf, musframes) ? 0 : 1;
}

struct SoundOptions {
  std::string png, wav, from;
  bool force = false;
};

int run_sound(const SoundOptions &o) {
  const char *png = o.png.empty() ? nullptr : o.png.c_str();
  const char *wav = o.wav.empty() ? nullptr : o.wav.c_str();
  const char *from = o.from.empty() ? nullptr : o.from.c_str();
  // Refused before anything is claimed or rendered.
  if (png && wav && o.png == o.wav) return usage_error("--png and --wav name the same file: ", o.png);

  // What the work needs is checked before it: the program that draws the
  // spectrogram, and the outputs' names.
  if (png && !find_program("sox")) return fail("sox is not installed; it draws the spectrogram of --png");
  OutputFile pngFile, wavFile;
  if ((png && !output_claim(&pngFile, png, o.force)) || (wav && !output_claim(&wavFile, wav, o.force))) return 1;

  // The song as the show renders it, or as a WAV file holds it.
  std::vector<int16_t> loaded;
  const int16_t *samples = MusBuf;
  int32_t frames = musframes;
  // With --from the song is not rendered at all; the samples come from the file.
  if (from) {
    if (const char *failure = wav_read(from, loaded)) return fail(failure, std::string(": ") + from);
    samples = loaded.data();
    frames = static_cast<int32_t>(loaded.size() / 2);
  } else {
    render_song();
  }
  sound_report(stdout, samples, frames);
  if (std::fflush(stdout) != 0) return fail("cannot write the figures: ", std::strerror(errno));

  // Both outputs are written beside their names and appear together, once
  // both are complete; a failure of either leaves neither.
  std::vector<uint8_t> song;
  // With --from there is no rendered song to write: --wav is excluded, and sox reads the named
  // file itself.
  if (!from && (png || wav)) song = wav_bytes(MusBuf, musframes);
  if (wav && !output_write(&wavFile, song.data(), song.size())) return 1;
  if (png && !draw_spectrogram(from, song, &pngFile)) return 1;
  OutputFile *files[2];
  int count = 0;
  if (wav) files[count++] = &wavFile;
  if (png) files[count++] = &pngFile;
  return output_finish_all(files, count) ? 0 : 1;
}

}  // namespace

CommandRun define_wav(CLI::App *cmd) {
  // Shared so the options outlive this function: the parser fills the fields registered here after
  // it returns, and the closure reads them.
  auto o = std::make_shared<SoundOptions>();
  add_path(cmd, "--out", &o->wav, "FILE.wav", "the WAV file to write (44.1 kHz, 16-bit stereo)")->required();
  cmd->add_flag("--force", o->force, "replace an existing file");
  return [o] { return run_wav(o->wav, o->force); };
}

CommandRun define_sound(CLI::App *cmd) {
  auto o = std::make_shared<SoundOptions>();
  add_path(cmd, "--png", &o->png, "FILE.png", "also draw the song's spectrogram (through sox)");
  CLI::Option *wav = add_path(cmd, "--wav", &o->wav, "FILE.wav", "also write the rendered song as a WAV file");
  add_path(cmd, "--from", &o->from, "FILE.wav", "look at a WAV file written before instead of rendering the song")
      ->excludes(wav);
  cmd->add_flag("--force", o->force, "replace existing files");
  return [o] { return run_sound(*o); };
}
