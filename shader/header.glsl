#version 430
#define F gl_FragCoord
#define C(v) clamp(v, 0., 1.)
// x rounded as it stands: a product in x is rounded before any sum takes
// it, whether or not the compiler fuses multiply-adds or regroups products
// with constants, and no rule sees through it to fold (a + b) - a to b. It
// is the least of x and a bound above any value here that the compiler
// cannot see (set by the prologue from the uniform), so nothing can be
// fused across it.
#define R(x) min(x, roundingBound)
#define BOX(p, b) length(max(abs(p) - (b), 0.))
#define ia int[]
#define fa float[]

// Unit 0 holds the copy of the frame, as large as the frame (for the post
// pass, the blur's column sums); unit 1 the 800x600 hash noise, whatever the
// frame's size; unit 2 the hash table (hashOf), unit 3 the frame's values
// (frameLoad). The host sets none of these uniforms.
layout(location = 0) uniform sampler2D tex;
layout(binding = 1) uniform sampler2D noiseTex;
layout(binding = 2) uniform sampler2D hashTable;
layout(binding = 3) uniform sampler2D frameValues;
// x: music time in seconds, y: pass mode (0 noise, 1 white, 2 scene, 3 post,
// 4 the blur's column sums, 5 the hash table, 6 the frame's values).
layout(location = 1) uniform vec2 uU;
layout(location = 0) out vec4 fragColor;

// R's bound, 3e38, set by the prologue from the uniform so that no compiler
// can know it.
float roundingBound = 3e38;
float musicTime = 0.;
float piConst = 3.14159;
float warpedTime = 0.;
float tickIndex = 0.;
// The hashes of the 64- and 16-tick blocks under way.
float blockHash64 = 0.;
float blockHash16 = 0.;
// The frame's size in pixels: 800x600 in the show's own window; set by the
// prologue from the copy in unit 0.
vec2 resolution = vec2(800, 600);
vec3 diffBasis = vec3(1, -1, 0);
vec3 camPos = vec3(0);
vec3 camTarget = vec3(0);
// What the whole frame shares (frameSetup): the camera's axes and zoom, the
// flares' flicker and centre, the ground palette's scale.
mat3 camBasis = mat3(1);
float camZoom = 3.;
float flicker = 0.;
vec2 flareCentre = vec2(0);
float paletteScale = 0.;
vec3 skyColor = 2. * vec3(.3, .5, 1);
int sceneStyle = -1;
int sceneCamera = -1;
vec2 screenPos = vec2(0);
vec2 screenUV = vec2(0);
vec3 sunDir = normalize(vec3(-.2, .15, -1.3));

// The scene timeline: from sceneStartTimes[i] seconds on, row i is shown.
int styleTable[7] = ia(0, 3, 4, 8, 4, 7, 8);
int cameraTable[7] = ia(0, 3, 7, 8, 4, 7, 8);
float sceneStartTimes[7] = fa(0, 1, 20, 30, 45, 140, 155);

