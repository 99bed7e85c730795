// capture.h - the show as a video or as a PNG sequence, frame for frame as a
// viewer would see it, whatever each frame costs to render; and a capture
// cut into pieces that machines of their own draw, joined afterwards.
//
//   intro-render video --out F.mkv|F.mp4 [--from S] [--to S] [--fps N] [--size WxH]
//                      [--supersample N] [--codec ffv1|h264] [--part K/N] [--force]
//   intro-render frames --out DIR [--from S] [--to S] [--fps N] [--size WxH] [--supersample N] [--force]
//   intro-render join --out F.mkv|F.mp4 [--codec ffv1|h264] [--force] PIECE.mkv...
//
// The range is in seconds of playback. Frame k is shown at k/N seconds and
// gets the music time the show's clock gives after 4 * floor(44100 k / N)
// bytes played. Each frame is the picture a window of the size shows, drawn
// at that size, or at --supersample times it and averaged down in linear
// light; it is read back while the next is drawn, and averaged down and
// written by a second thread. `video` pipes the frames to ffmpeg together
// with the matching stretch of the song, in the container the name asks
// for, and keeps the file only when ffmpeg reported no error and it reads
// back with every frame and sample. With --part K/N it draws only the K-th of N runs of the
// range's frames, into a lossless Matroska file without sound that says
// which frames it holds; `join` puts all N such pieces together in order
// (FFV1 copied as it is, or encoded once into H.264) with the sound of the
// whole range. The commands themselves are in commands.h.
#pragma once
#include <cstdint>

// The frames of a capture: indexes first .. first + count - 1 at `fps`.
struct CaptureRange {
  int32_t first, count, fps;
};

// Checks the range [from, to) seconds at fps frames per second against the
// song's length. Returns null and fills `range`, or a message.
const char *capture_range(double from, double to, int fps, CaptureRange *range);
// Piece `part` of `parts` (from 1) of a range: frames from
// first + floor(count (part - 1) / parts) up to the next piece's first, so
// that the pieces meet without a gap or a frame twice. Returns null and
// fills `piece`, or a message.
const char *capture_piece(const CaptureRange &range, int32_t part, int32_t parts, CaptureRange *piece);
// Music time of frame k at fps frames per second of playback.
float capture_time(int32_t k, int32_t fps);
// The song's stereo frames that play during frames [k0, k1).
int32_t capture_audio_start(int32_t k0, int32_t fps);
// Averages a picture of (width * factor) x (height * factor) RGBA pixels
// down to width x height by factor x factor boxes, the mean taken in linear
// light (sRGB decoded, averaged, encoded again); alpha becomes opaque.
void capture_reduce(const uint8_t *big, int width, int height, int factor, uint8_t *small);
