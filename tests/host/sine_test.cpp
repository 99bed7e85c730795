// The shader's own sine against the correctly rounded one, and the hash and
// the noise pass built on it, value for value.
#include <cmath>
#include <cstring>
#include <sstream>

#include "frame.h"
#include "gl_harness.h"
#include "headless.h"
#include "sine_reference.h"

namespace {

using ExactSine = GlHarness;

// Each pixel reads its argument's bits from the texture and writes the
// result's: exactSine through its usual path (mode 0) or always in fixed
// point (mode 1).
const char *sineMain = R"glsl(
void main() {
  passPrologue();
  float x = uintBitsToFloat(packUnorm4x8(texelFetch(tex, ivec2(F.xy), 0)));
  fragColor = unpackUnorm4x8(floatBitsToUint(exactSine(x, uU.y > .5)));
}
)glsl";

const char *hashMain = R"glsl(
void main() {
  passPrologue();
  fragColor = unpackUnorm4x8(floatBitsToUint(H(F.x + H(F.y))));
}
)glsl";

std::string describe(float x) {
  std::ostringstream text;
  text.precision(9);
  text << x << " (" << std::hexfloat << x << ")";
  return text.str();
}

// The shader's sine of each argument, a frame's worth at a time.
std::vector<float> shader_sines(GLuint program, const std::vector<float> &args, float mode) {
  const size_t frame = static_cast<size_t>(frameWidth) * frameHeight;
  std::vector<float> results;
  for (size_t start = 0; start < args.size(); start += frame) {
    std::vector<uint8_t> rgba(frame * 4);
    size_t count = std::min(frame, args.size() - start);
    std::memcpy(rgba.data(), &args[start], count * 4);
    GlHarness::fill(rgba);
    GlHarness::use(program);
    GlHarness::draw(0, mode);
    Pixels p = GlHarness::read();
    for (size_t i = 0; i < count; i++) results.push_back(p.number(static_cast<int>(i % frameWidth), static_cast<int>(i / frameWidth)));
  }
  return results;
}

TEST_F(ExactSine, EqualsTheCorrectlyRoundedSineOnTheShowsArguments) {
  const std::vector<float> args = sine_arguments();
  GLuint program = build_with_main(sineMain);
  struct Path {
    const char *name;
    float mode;
  } paths[] = {{"as the hash calls it", 0}, {"always in fixed point", 1}};
  for (const Path &path : paths) {
    SCOPED_TRACE(path.name);
    std::vector<float> got = shader_sines(program, args, path.mode);
    size_t wrong = 0;
    for (size_t i = 0; i < args.size(); i++) {
      float want = sine_reference(args[i]);
      if (std::memcmp(&got[i], &want, 4) == 0) continue;
      if (++wrong <= 10)
        ADD_FAILURE() << "sin " << describe(args[i]) << ": " << describe(got[i]) << ", correctly rounded "
                      << describe(want);
    }
    EXPECT_EQ(wrong, 0u) << "of " << args.size() << " arguments";
  }
}

// H(x + H(y)) at every pixel centre, as the noise pass computes it, in a
// float target's bits; and the noise pass itself, in the 8 bits of R the
// frame keeps.
TEST_F(ExactSine, NoisePassIsTheExactHashAtEveryPixel) {
  GLuint program = build_with_main(hashMain);
  use(program);
  draw(0, 0);
  Pixels hashes = read();
  use(show);
  draw(0, 0);
  Pixels noise = read();
  int wrongHash = 0, wrongNoise = 0;
  for (int y = 0; y < frameHeight; y++)
    for (int x = 0; x < frameWidth; x++) {
      float want = noise_reference(x + .5f, y + .5f), got = hashes.number(x, y);
      if (std::memcmp(&got, &want, 4) != 0 && ++wrongHash <= 5)
        ADD_FAILURE() << "hash at (" << x << ", " << y << "): " << describe(got) << ", exactly " << describe(want);
      int level = static_cast<int>(want * 255 + .5f);
      if (noise.at(x, y)[0] != level && ++wrongNoise <= 5)
        ADD_FAILURE() << "noise at (" << x << ", " << y << "): " << noise.at(x, y)[0] << ", exactly " << level;
    }
  EXPECT_EQ(wrongHash, 0);
  EXPECT_EQ(wrongNoise, 0);
}

// The hash of every whole number the scene takes from the table (texture
// 5, 256x256 RGBA32F, one a texel from -32768 on), as the show draws it
// once, against the hash of the correctly rounded sine, value for value.
TEST_F(ExactSine, HashTableHoldsTheExactHashOfEachWholeNumberInIt) {
  frame_forget();
  frame_draw(0, pass_noise);
  std::vector<float> table(256 * 256 * 4);
  glBindTexture(GL_TEXTURE_2D, 5);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, table.data());
  glBindTexture(GL_TEXTURE_2D, 1);
  int wrong = 0;
  for (int k = 0; k < 65536; k++) {
    const float i = static_cast<float>(k - 32768), want = hash_reference(i);
    if (std::memcmp(&table[4 * k], &want, 4) != 0 && ++wrong <= 5)
      ADD_FAILURE() << "H(" << i << ") in the table: " << describe(table[4 * k]) << ", exactly " << describe(want);
  }
  EXPECT_EQ(wrong, 0);
}

// The hashes of the 16- and 64-tick blocks, which the values pass computes
// once a frame, at every tick of the show (one a pixel, 6,400 ticks reach
// 187 s), against the hash of the correctly rounded sine.
TEST_F(ExactSine, TickBlockHashesAreTheExactHashAtEveryTick) {
  GLuint program = build_with_main(R"glsl(
void main() {
  passPrologue();
  musicTime = (floor(F.y) * 800. + floor(F.x) + .5) * .029296875;
  sceneTime();
  fragColor = unpackUnorm4x8(floatBitsToUint(uU.y > .5 ? blockHash64 : blockHash16));
}
)glsl");
  use(program);
  for (int ticks : {16, 64}) {
    SCOPED_TRACE(ticks);
    draw(0, ticks == 64, 0, 7);
    Pixels p = read();
    int wrong = 0;
    for (int tick = 0; tick < 6400; tick++) {
      const float want = hash_reference(std::floor((static_cast<float>(tick) - 8) / ticks)),
                  got = p.number(tick % 800, tick / 800);
      if (std::memcmp(&got, &want, 4) != 0 && ++wrong <= 5)
        ADD_FAILURE() << "tick " << tick << ": " << describe(got) << ", exactly " << describe(want);
    }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
